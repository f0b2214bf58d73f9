// files.h on POSIX systems.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/files.h"
#include "platform/files_os.h"

namespace fs = std::filesystem;

namespace dv {

namespace {

// Turns a filesystem library error_code into an Error carrying its message text.
Error fromCode(const std::error_code& ec) { return Error{ec.message()}; }

}  // namespace

std::string lastErrorText() { return std::strerror(errno); }

namespace files_os {

Result<OwnedHandle> openRegular(const std::string& path, std::uint64_t maxBytes) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    OwnedHandle h(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (h.get() < 0) return Error{lastErrorText()};
    // The checks use the descriptor already opened, so the file examined is the file that will be
    // read, even if the name is replaced meanwhile. A size of exactly maxBytes passes.
    struct stat st {};
    if (::fstat(h.get(), &st) != 0) return Error{lastErrorText()};
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) return Error{"file too large"};
    return h;
}

// Retries only a read interrupted by a signal. A short read is returned as it is, and 0 means the
// end of the file.
Result<size_t> readSome(const OwnedHandle& h, char* buf, size_t len) {
    for (;;) {
        const ssize_t n = ::read(h.get(), buf, len);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return Error{lastErrorText()};
    }
}

}  // namespace files_os

Result<FileInfo> statPath(const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::status(fsPath(path), ec);
    if (ec) return fromCode(ec);
    if (!fs::exists(st)) return Error{"no such file or directory"};
    FileInfo info;
    info.isDir = fs::is_directory(st);
    // A size or time that cannot be read keeps its zero default rather than failing the call. Size
    // is taken only for regular files, so a folder reports 0.
    if (fs::is_regular_file(st)) {
        auto sz = fs::file_size(fsPath(path), ec);
        if (!ec) info.size = sz;
    }
    const auto written = fs::last_write_time(fsPath(path), ec);
    if (!ec) info.modified = static_cast<std::int64_t>(written.time_since_epoch().count());
    return info;
}

Result<OwnedHandle> openForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{"cannot open " + path + ": " + lastErrorText()};
    return OwnedHandle(fd);
}

Status makeDirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(fsPath(path), ec);
    if (ec) return fromCode(ec);
    // This final check makes sure that a folder, not some other entry, stands at path afterwards.
    if (!fs::is_directory(fsPath(path), ec)) return Error{"not a directory: " + path};
    return {};
}

Status makeDir(const std::string& path) {
    std::error_code ec;
    // create_directory returns false without an error when the folder already exists; that case is
    // turned into an error here.
    if (!fs::create_directory(fsPath(path), ec)) return ec ? fromCode(ec) : Error{"already exists: " + path};
    return {};
}

namespace {

EntryKind kindOf(fs::file_type t) {
    switch (t) {
        case fs::file_type::regular: return EntryKind::File;
        case fs::file_type::directory: return EntryKind::Folder;
        case fs::file_type::symlink: return EntryKind::Link;
        default: return EntryKind::Other;
    }
}

}  // namespace

Result<std::vector<DirEntry>> listDir(const std::string& dir) {
    std::vector<DirEntry> out;
    std::error_code ec;
    for (fs::directory_iterator it(fsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kec;
        // symlink_status reports a link as the link itself. If that call fails, the status type is
        // none and the entry counts as Other.
        out.push_back(DirEntry{fromFsPath(it->path().filename()), kindOf(it->symlink_status(kec).type())});
    }
    if (ec) return fromCode(ec);
    return out;
}

Result<EntryKind> entryKind(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(fsPath(path), ec);
    // Not-found is tested before ec, so a missing name always gets ErrorKind::NotFound.
    if (st.type() == fs::file_type::not_found) return Error{"no such file or directory", ErrorKind::NotFound};
    if (ec || !fs::exists(st)) return Error{ec ? ec.message() : "cannot be examined"};
    return kindOf(st.type());
}

Result<bool> sameEntry(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool same = fs::equivalent(fsPath(a), fsPath(b), ec);
    if (ec) return fromCode(ec);
    return same;
}

Status removeFile(const std::string& path) {
    std::error_code ec;
    // fs::remove returns false both for a missing name (no error) and for a failure (ec set); only
    // the failure is reported.
    if (!fs::remove(fsPath(path), ec) && ec) return fromCode(ec);
    return {};
}

Status removeTree(const std::string& path) {
    std::error_code ec;
    // remove_all removes links inside as entries without following them. A missing path removes
    // nothing and is no error.
    fs::remove_all(fsPath(path), ec);
    if (ec) return fromCode(ec);
    return {};
}

Status renameFile(const std::string& from, const std::string& to) {
    // rename replaces an existing target in one step, and it fails across file systems.
    if (::rename(from.c_str(), to.c_str()) != 0) return Error{lastErrorText()};
    return {};
}

Result<bool> renameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    // EEXIST means the name is taken. EINVAL or ENOSYS mean the kernel or file system lacks the
    // flag, so the code falls through to the link method.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) return Error{lastErrorText()};
#endif
    // A file system without the flag: a hard link is made only under a free
    // name, and the staged name is dropped after it.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return Error{lastErrorText()};
    }
    (void)::unlink(from.c_str());
    return true;
}

Status setMode(const std::string& path, unsigned mode) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return Error{lastErrorText()};
    return {};
}

// Only Windows knows the mark.
Status markFromInternet(const std::string&) { return {}; }

// A dot hides a name here.
Status hideOnWindows(const std::string&) { return {}; }

void OwnedHandle::reset() {
    // A handle at none is skipped, so default and moved-from handles close nothing.
    if (h_ == none) return;
    ::close(h_);
    h_ = none;
}

Result<OutFile> OutFile::create(const std::string& path, unsigned mode) {
    OutFile f;
    // O_TRUNC empties an existing file but keeps its mode, since the open mode applies only on
    // creation.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return Error{"open " + path + ": " + lastErrorText()};
    f.h_ = OwnedHandle(fd);
    return f;
}

Status OutFile::write(const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t w = ::write(h_.get(), p, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Error{"write: " + lastErrorText()};
        }
        // A partial write advances the pointer and loops until all len bytes are out; EINTR
        // retries.
        p += w;
        len -= static_cast<size_t>(w);
    }
    return {};
}

Result<FileLock> FileLock::acquire(const std::string& path) {
    FileLock l;
    // The lock file is created when missing, readable and writable by its owner only.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Error{lastErrorText()};
    // flock waits until no other holder remains. EINTR retries; any other error closes the
    // descriptor and is returned.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        Error e{lastErrorText()};
        ::close(fd);
        return e;
    }
    l.h_ = OwnedHandle(fd);
    return l;
}

}  // namespace dv
