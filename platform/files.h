// Ordinary file operations on UTF-8 paths. Files are written whole: a
// temporary file in the same folder, then a rename over the target.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dv {

std::filesystem::path fsPath(std::string_view utf8);
std::string fromFsPath(const std::filesystem::path& p);

struct FileInfo {
    bool isDir = false;
    std::uint64_t size = 0;
    // The last write, in the system's own units: only for comparing.
    std::int64_t modified = 0;
};

// Status of a path; an error when it does not exist or cannot be examined.
Result<FileInfo> statPath(const std::string& path);

Result<std::string> readFile(const std::string& path);

// Reads a file only when it is a regular file of at most maxBytes: a FIFO, a
// device or a folder put in its place must not hang or flood the reader.
Result<std::string> readRegularFile(const std::string& path, std::uint64_t maxBytes);

// Writes data whole to path with the given permission (where modes apply).
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode);

// Gives a file or folder exactly this permission, whatever the umask made
// of it at creation; nothing to do where modes do not apply (Windows).
Status setMode(const std::string& path, unsigned mode);

// Makes a folder with every missing parent (permission 0755 where modes apply).
Status makeDirs(const std::string& path);

// Makes one folder; an error when the name is taken or its parent is missing.
Status makeDir(const std::string& path);

// What a name in a folder is, a link (on Windows any reparse point: a
// symbolic link, a junction) as the link itself.
enum class EntryKind { File, Folder, Link, Other };
struct DirEntry {
    std::string name;
    EntryKind kind = EntryKind::Other;
};

// The entries of a folder, without "." and "..".
Result<std::vector<DirEntry>> listDir(const std::string& dir);
// What path names, not following a link; an error when it is not there (of
// kind NotFound) or cannot be examined (any other).
Result<EntryKind> entryKind(const std::string& path);
// Whether two paths reach the same file or folder of the file system
// (compared as objects, not as texts: letter case, links, other names of a drive).
Result<bool> sameEntry(const std::string& a, const std::string& b);

// Removes a file or an empty folder; one that is not there is no error.
Status removeFile(const std::string& path);
// Moves a file onto another name, replacing what is there. On Windows a
// rename fails while another process holds either file without sharing it
// for deletion (an antivirus scanner or indexer reading a fresh file does
// this for a moment): such a rename is tried again for a short bounded time
// (renameRetryLimit) before its error is returned.
Status renameFile(const std::string& from, const std::string& to);
inline constexpr int renameRetryLimitMs = 3000;

// Moves a file to a name in the same volume only when nothing has that name
// yet, in one step of the file system (no window in which another file could
// appear and be replaced). Ok(false) when the name is taken.
Result<bool> renameNoReplace(const std::string& from, const std::string& to);

// Removes a folder with everything in it; links inside are removed, never
// followed. Nothing to do when it is missing. On Windows every entry is
// opened as itself and deleted through its handle, so a folder swapped for
// a junction on the way is not followed either.
Status removeTree(const std::string& path);
#ifdef _WIN32
// removeTree, calling opened(path) for each folder it is about to empty,
// after opening it: the tests swap folders there.
Status removeTreeObserved(const std::string& path, const std::function<void(const std::string&)>& opened);
#endif

// A file descriptor (a HANDLE on Windows) owned by one object and closed with it.
class OwnedHandle {
public:
#ifdef _WIN32
    using Native = void*;
    static constexpr Native none = nullptr;
#else
    using Native = int;
    static constexpr Native none = -1;
#endif
    OwnedHandle() = default;
    explicit OwnedHandle(Native h) : h_(h) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& o) noexcept : h_(o.release()) {}
    OwnedHandle& operator=(OwnedHandle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.release();
        }
        return *this;
    }
    ~OwnedHandle() { reset(); }

    Native get() const { return h_; }
    Native release() {
        Native h = h_;
        h_ = none;
        return h;
    }
    void reset();

private:
    Native h_ = none;
};

// Opens an existing file for reading. On Windows the handle shares reading,
// writing and deletion: a reader of this program never stops another from
// renaming or deleting the file, and on Windows 10 and later (NTFS) not even
// from renaming another file over it.
Result<OwnedHandle> openForReading(const std::string& path);

#ifdef _WIN32
// A path as the wide file calls take it: long ones in the extended-length
// form (see extendedLengthPath).
std::wstring filePathW(const std::string& path);
#endif

// A file opened for writing only, created or truncated with a permission.
class OutFile {
public:
    static Result<OutFile> create(const std::string& path, unsigned mode);
    Status write(const void* data, size_t len);
    void close() { h_.reset(); }

private:
    OwnedHandle h_;
};

// Holds an exclusive OS lock on a file for its lifetime (blocks to get it);
// closing the file drops the lock.
class FileLock {
public:
    static Result<FileLock> acquire(const std::string& path);

private:
    OwnedHandle h_;
};

// Marks a file as downloaded from the internet, as browsers do: on Windows
// the alternate data stream "Zone.Identifier" with ZoneId=3, so that the
// shell warns before it runs what the file holds. Does nothing on a volume
// without named streams (FAT, exFAT, Wine's) and on other systems.
Status markFromInternet(const std::string& path);

// Gives a file or folder the hidden attribute on Windows, so that Explorer
// does not show the program's own helper names (".dorvala-*") beside the
// user's files, as a dot hides them elsewhere. Does nothing on other systems.
Status hideOnWindows(const std::string& path);

// The system's text for the last error of a failed call (errno or GetLastError).
std::string lastErrorText();

}  // namespace dv
