#include "platform/files.h"

#include <atomic>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/random.h"

#ifdef _WIN32
#include <windows.h>
#include "platform/text.h"
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace dv {

fs::path fsPath(std::string_view utf8) {
    std::u8string s(utf8.begin(), utf8.end());
    return fs::path(s);
}

std::string fromFsPath(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

namespace {

#ifdef _WIN32
// The system's wording for a Windows error code, as UTF-8. The narrow
// FormatMessageA behind std::system_category().message() answers in the ANSI
// code page, which on an Arabic Windows (1256) is not UTF-8: the message
// would reach the page and the message box as mojibake.
std::string windowsErrorText(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::wstring text = n > 0 && buf ? std::wstring(buf, n) : std::wstring();
    if (buf) LocalFree(buf);
    // "File not found.\r\n" -> "File not found", as the library writes it.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    if (!text.empty() && text.back() == L'.') text.pop_back();
    if (text.empty()) return "error " + std::to_string(code);
    return narrow(text);
}
#endif

[[maybe_unused]] Error fromCode(const std::error_code& ec) {
#ifdef _WIN32
    if (ec.category() == std::system_category()) return Error{windowsErrorText(static_cast<DWORD>(ec.value()))};
#endif
    return Error{ec.message()};
}

}  // namespace

std::string lastErrorText() {
#ifdef _WIN32
    return windowsErrorText(GetLastError());
#else
    return std::strerror(errno);
#endif
}

#ifdef _WIN32

std::wstring filePathW(const std::string& path) { return widen(extendedLengthPath(path)); }

namespace {
bool notFound(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }
}  // namespace

// The wide calls themselves: the C runtime under std::filesystem knows no
// extended-length paths and stops at MAX_PATH.
Result<FileInfo> statPath(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExW(filePathW(path).c_str(), GetFileExInfoStandard, &a)) {
        if (notFound(GetLastError())) return Error{"no such file or directory"};
        return Error{lastErrorText()};
    }
    FileInfo info;
    info.isDir = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!info.isDir) info.size = (static_cast<std::uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    return info;
}

Result<OwnedHandle> openForReading(const std::string& path) {
    HANDLE h = CreateFileW(filePathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error{"cannot open " + path + ": " + lastErrorText()};
    return OwnedHandle(h);
}

#else

Result<FileInfo> statPath(const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::status(fsPath(path), ec);
    if (ec) return fromCode(ec);
    if (!fs::exists(st)) return Error{"no such file or directory"};
    FileInfo info;
    info.isDir = fs::is_directory(st);
    if (fs::is_regular_file(st)) {
        auto sz = fs::file_size(fsPath(path), ec);
        if (!ec) info.size = sz;
    }
    return info;
}

Result<OwnedHandle> openForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{"cannot open " + path + ": " + lastErrorText()};
    return OwnedHandle(fd);
}

#endif

Result<std::string> readFile(const std::string& path) {
    auto opened = openForReading(path);
    if (!opened) return Error{"cannot open " + path};
    const OwnedHandle& h = opened.value();
    std::string data;
    char buf[65536];
    for (;;) {
#ifdef _WIN32
        DWORD got = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) return Error{"cannot read " + path};
        const size_t n = got;
#else
        const ssize_t r = ::read(h.get(), buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Error{"cannot read " + path};
        const size_t n = static_cast<size_t>(r);
#endif
        if (n == 0) break;
        data.append(buf, n);
    }
    return data;
}

Result<std::string> readRegularFile(const std::string& path, std::uint64_t maxBytes) {
#ifdef _WIN32
    OwnedHandle h(CreateFileW(filePathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
        (void)h.release();
        return Error{lastErrorText()};
    }
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return Error{"not a regular file"};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size)) return Error{lastErrorText()};
    if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > maxBytes) return Error{"file too large"};
    auto readSome = [&](char* buf, size_t len) -> long long {
        DWORD got = 0;
        if (!ReadFile(h.get(), buf, static_cast<DWORD>(len), &got, nullptr)) return -1;
        return got;
    };
#else
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    OwnedHandle h(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (h.get() < 0) return Error{lastErrorText()};
    struct stat st {};
    if (::fstat(h.get(), &st) != 0) return Error{lastErrorText()};
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) return Error{"file too large"};
    auto readSome = [&](char* buf, size_t len) -> long long {
        for (;;) {
            ssize_t n = ::read(h.get(), buf, len);
            if (n >= 0 || errno != EINTR) return n;
        }
    };
#endif
    std::string data;
    char buf[65536];
    for (;;) {
        const long long n = readSome(buf, sizeof buf);
        if (n < 0) return Error{lastErrorText()};
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        // The file may grow after the check.
        if (data.size() > maxBytes) return Error{"file too large"};
    }
    return data;
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
    // A unique temporary name, so that concurrent writers never share one.
    static std::atomic<unsigned> counter{0};
    unsigned char rnd[4] = {};
    (void)systemRandom(rnd, sizeof rnd);
    std::string tmp = path + ".tmp" + std::to_string(counter.fetch_add(1)) + "-" +
                      std::to_string(rnd[0] | rnd[1] << 8 | rnd[2] << 16);
    {
        auto f = OutFile::create(tmp, mode);
        if (!f) return f.error();
        if (Status s = f.value().write(data.data(), data.size()); !s) {
            f.value().close();
            (void)removeFile(tmp);
            return s;
        }
        f.value().close();
    }
#ifndef _WIN32
    // The umask may have narrowed the mode at creation.
    ::chmod(tmp.c_str(), static_cast<mode_t>(mode));
#endif
    if (Status s = renameFile(tmp, path); !s) {
        (void)removeFile(tmp);
        return s;
    }
    return {};
}

#ifdef _WIN32

Status makeDirs(const std::string& path) {
    // The folder and its missing parents, from the root down.
    std::vector<std::string> chain;
    for (std::string p = cleanPathFor(true, path);;) {
        chain.push_back(p);
        std::string up = parentPathFor(true, p);
        if (up == p || up == "." || up.empty()) break;
        p = std::move(up);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::wstring w = filePathW(*it);
        const DWORD attrs = GetFileAttributesW(w.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES) {
            if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return Error{"not a directory: " + *it};
            continue;
        }
        if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return Error{lastErrorText()};
    }
    auto st = statPath(path);
    if (!st || !st.value().isDir) return Error{"not a directory: " + path};
    return {};
}

Status removeFile(const std::string& path) {
    const std::wstring w = filePathW(path);
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        if (notFound(GetLastError())) return {};
        return Error{lastErrorText()};
    }
    const bool ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
    if (!ok && !notFound(GetLastError())) return Error{lastErrorText()};
    return {};
}

Status removeTree(const std::string& path) {
    const std::wstring w = filePathW(path);
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return notFound(GetLastError()) ? Status{} : Status{Error{lastErrorText()}};
    // A link to a folder is removed itself, never followed.
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW fd;
        HANDLE find = FindFirstFileW(filePathW(joinPathFor(true, {path, "*"})).c_str(), &fd);
        if (find != INVALID_HANDLE_VALUE) {
            Status first;
            do {
                const std::wstring name = fd.cFileName;
                if (name == L"." || name == L"..") continue;
                Status s = removeTree(joinPathFor(true, {path, narrow(name)}));
                if (!s && first) first = s;
            } while (FindNextFileW(find, &fd));
            FindClose(find);
            if (!first) return first;
        }
    }
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(w.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
    return removeFile(path);
}

namespace {

// What another process that holds a file causes for a while: an antivirus
// scanner or an indexer reading a fresh file, a reader that does not share
// deletion.
bool heldByAnother(DWORD e) { return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION; }

// False once the system has said that it does not know POSIX renames
// (before Windows 10 1809, FAT volumes, Wine).
std::atomic<bool> posixRenameKnown{true};

// A rename with the POSIX semantics of NTFS (Windows 10 1809 and later):
// it replaces the target even while others have it open with
// FILE_SHARE_DELETE, as every reader of this program opens files. Returns
// the error code, 0 on success.
DWORD posixRename(const std::wstring& from, const std::wstring& to) {
    HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    // FILE_RENAME_INFO with its Flags member (the MinGW header shows it only
    // for newer targets; the layout is the same).
    constexpr DWORD replaceIfExists = 0x1, posixSemantics = 0x2;
    constexpr auto fileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    const DWORD flags = replaceIfExists | posixSemantics;
    std::memcpy(buf.data(), &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, to.data(), to.size() * sizeof(wchar_t));
    const BOOL ok = SetFileInformationByHandle(h, fileRenameInfoEx, info, static_cast<DWORD>(buf.size()));
    const DWORD e = ok ? 0 : GetLastError();
    CloseHandle(h);
    return e;
}

}  // namespace

Status renameFile(const std::string& from, const std::string& to) {
    const std::wstring wfrom = filePathW(from), wto = filePathW(to);
    const ULONGLONG start = GetTickCount64();
    DWORD pause = 10;
    for (;;) {
        if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
        DWORD e = GetLastError();
        if (!heldByAnother(e)) return Error{lastErrorText()};
        if (posixRenameKnown.load()) {
            const DWORD p = posixRename(wfrom, wto);
            if (p == 0) return {};
            if (p == ERROR_INVALID_PARAMETER || p == ERROR_NOT_SUPPORTED || p == ERROR_INVALID_FUNCTION)
                posixRenameKnown.store(false);
        }
        if (GetTickCount64() - start >= static_cast<ULONGLONG>(renameRetryLimitMs)) {
            SetLastError(e);
            return Error{lastErrorText()};
        }
        Sleep(pause);
        pause = pause * 2 > 250 ? 250 : pause * 2;
    }
}

#else

Status makeDirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(fsPath(path), ec);
    if (ec) return fromCode(ec);
    if (!fs::is_directory(fsPath(path), ec)) return Error{"not a directory: " + path};
    return {};
}

Status removeFile(const std::string& path) {
    std::error_code ec;
    if (!fs::remove(fsPath(path), ec) && ec) return fromCode(ec);
    return {};
}

Status removeTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(fsPath(path), ec);
    if (ec) return fromCode(ec);
    return {};
}

Status renameFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return Error{lastErrorText()};
    return {};
}

#endif

Result<bool> renameNoReplace(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
    if (MoveFileExW(filePathW(from).c_str(), filePathW(to).c_str(), 0)) return true;
    const DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return false;
    return Error{lastErrorText()};
#else
#ifdef RENAME_NOREPLACE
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
#endif
}

Status markFromInternet(const std::string& path) {
#ifdef _WIN32
    // Only a volume with named streams (NTFS) can carry the mark; elsewhere
    // the name would be refused, or made into a file of its own beside the
    // download (as Wine does).
    HANDLE h = CreateFileW(filePathW(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error{lastErrorText()};
    DWORD flags = 0;
    const BOOL known = GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
    CloseHandle(h);
    if (!known || !(flags & FILE_NAMED_STREAMS)) return {};
    static constexpr char zone[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
    auto f = OutFile::create(path + ":Zone.Identifier", 0644);
    if (!f) return f.error();
    return f.value().write(zone, sizeof zone - 1);
#else
    (void)path;
    return {};
#endif
}

Status hideOnWindows(const std::string& path) {
#ifdef _WIN32
    const std::wstring w = filePathW(path);
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return Error{lastErrorText()};
    if (attrs & FILE_ATTRIBUTE_HIDDEN) return {};
    if (!SetFileAttributesW(w.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN)) return Error{lastErrorText()};
    return {};
#else
    (void)path;
    return {};
#endif
}

// ---- OwnedHandle, OutFile, FileLock ----

void OwnedHandle::reset() {
    if (h_ == none) return;
#ifdef _WIN32
    CloseHandle(static_cast<HANDLE>(h_));
#else
    ::close(h_);
#endif
    h_ = none;
}

Result<OutFile> OutFile::create(const std::string& path, unsigned mode) {
    OutFile f;
#ifdef _WIN32
    (void)mode;
    HANDLE h = CreateFileW(filePathW(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error{"open " + path + ": " + lastErrorText()};
    f.h_ = OwnedHandle(h);
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return Error{"open " + path + ": " + lastErrorText()};
    f.h_ = OwnedHandle(fd);
#endif
    return f;
}

Status OutFile::write(const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
#ifdef _WIN32
        DWORD chunk = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
        DWORD done = 0;
        if (!WriteFile(static_cast<HANDLE>(h_.get()), p, chunk, &done, nullptr)) return Error{lastErrorText()};
        size_t n = done;
#else
        ssize_t w = ::write(h_.get(), p, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Error{"write: " + lastErrorText()};
        }
        size_t n = static_cast<size_t>(w);
#endif
        p += n;
        len -= n;
    }
    return {};
}

Result<FileLock> FileLock::acquire(const std::string& path) {
    FileLock l;
#ifdef _WIN32
    HANDLE h = CreateFileW(filePathW(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error{lastErrorText()};
    OVERLAPPED ov{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
        CloseHandle(h);
        return Error{lastErrorText()};
    }
    l.h_ = OwnedHandle(h);
#else
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Error{lastErrorText()};
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        Error e{lastErrorText()};
        ::close(fd);
        return e;
    }
    l.h_ = OwnedHandle(fd);
#endif
    return l;
}

}  // namespace dv
