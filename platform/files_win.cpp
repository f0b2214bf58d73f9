// files.h on Windows: the wide calls themselves, with long paths in the
// extended-length form. The C runtime under std::filesystem knows no
// extended-length paths and stops at MAX_PATH.
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/files.h"
#include "platform/files_os.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace dv {

namespace {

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

bool notFound(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

Error errorFor(DWORD code) { return Error{windowsErrorText(code)}; }

}  // namespace

std::string lastErrorText() { return windowsErrorText(GetLastError()); }

std::wstring filePathW(const std::string& path) { return widen(extendedLengthPath(path)); }

namespace files_os {

Result<OwnedHandle> openRegular(const std::string& path, std::uint64_t maxBytes) {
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
    return h;
}

Result<size_t> readSome(const OwnedHandle& h, char* buf, size_t len) {
    DWORD got = 0;
    const DWORD ask = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    if (!ReadFile(h.get(), buf, ask, &got, nullptr)) return Error{lastErrorText()};
    return static_cast<size_t>(got);
}

}  // namespace files_os

Result<FileInfo> statPath(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExW(filePathW(path).c_str(), GetFileExInfoStandard, &a)) {
        if (notFound(GetLastError())) return Error{"no such file or directory"};
        return Error{lastErrorText()};
    }
    FileInfo info;
    info.isDir = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!info.isDir) info.size = (static_cast<std::uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    info.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) |
                                              a.ftLastWriteTime.dwLowDateTime);
    return info;
}

Result<OwnedHandle> openForReading(const std::string& path) {
    HANDLE h = CreateFileW(filePathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error{"cannot open " + path + ": " + lastErrorText()};
    return OwnedHandle(h);
}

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

Status makeDir(const std::string& path) {
    if (!CreateDirectoryW(filePathW(path).c_str(), nullptr)) return Error{lastErrorText()};
    return {};
}

namespace {

EntryKind kindOf(DWORD attrs) {
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    if (attrs & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
    return EntryKind::File;
}

}  // namespace

Result<std::vector<DirEntry>> listDir(const std::string& dir) {
    std::vector<DirEntry> out;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileExW(filePathW(joinPathFor(true, {dir, "*"})).c_str(), FindExInfoBasic, &fd,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return Error{lastErrorText()};
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        out.push_back(DirEntry{narrow(name), kindOf(fd.dwFileAttributes)});
    } while (FindNextFileW(find, &fd));
    const DWORD e = GetLastError();
    FindClose(find);
    if (e != ERROR_NO_MORE_FILES) return errorFor(e);
    return out;
}

// Asked of the entry itself, opened as itself: Wine, for one, shows a link
// in the attributes a path lookup returns as its target's.
Result<EntryKind> entryKind(const std::string& path) {
    OwnedHandle h(CreateFileW(filePathW(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
        (void)h.release();
        if (notFound(GetLastError())) return Error{"no such file or directory", ErrorKind::NotFound};
        return Error{lastErrorText()};
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) return Error{lastErrorText()};
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return EntryKind::Other;
    return kindOf(tag.FileAttributes);
}

Result<bool> sameEntry(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION info[2]{};
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        OwnedHandle h(CreateFileW(filePathW(*paths[i]).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (h.get() == INVALID_HANDLE_VALUE) {
            (void)h.release();
            return Error{lastErrorText()};
        }
        if (!GetFileInformationByHandle(h.get(), &info[i])) return Error{lastErrorText()};
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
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

// ---- removeTree: by handle, never through a link ----
//
// Every entry is opened as itself (a junction or a symbolic link as the
// link, not its target), relative to its folder's open handle, and deleted
// through that handle. The folders on the way down are held open without
// sharing deletion, so none of them can be renamed away and replaced by a
// junction while the tree is taken apart; and since each name is opened
// relative to its folder's handle, not by a path, a swap further up would
// not be followed either.

namespace {

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

struct NtCalls {
    NtCreateFileFn create = nullptr;
    RtlNtStatusToDosErrorFn toDos = nullptr;
};

const NtCalls& ntCalls() {
    static const NtCalls calls = [] {
        NtCalls c;
        if (HMODULE nt = GetModuleHandleW(L"ntdll.dll")) {
            c.create = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(GetProcAddress(nt, "NtCreateFile")));
            c.toDos = reinterpret_cast<RtlNtStatusToDosErrorFn>(
                reinterpret_cast<void*>(GetProcAddress(nt, "RtlNtStatusToDosError")));
        }
        return c;
    }();
    return calls;
}

// What a tree entry is opened with: deletion, its attributes (a read-only
// file loses the flag before it goes), and listing when it is a folder.
constexpr DWORD treeAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;
// Others may read and write meanwhile, but not delete or rename.
constexpr DWORD treeShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The entry named name inside the open folder parent, opened as itself.
Result<OwnedHandle> openInFolder(HANDLE parent, const std::wstring& name) {
    const NtCalls& nt = ntCalls();
    if (!nt.create || !nt.toDos) return Error{"no NtCreateFile"};
    UNICODE_STRING u;
    u.Buffer = const_cast<wchar_t*>(name.data());
    u.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    u.MaximumLength = u.Length;
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    constexpr ULONG fileOpen = 1;  // FILE_OPEN
    constexpr ULONG forBackup = 0x00004000;  // FILE_OPEN_FOR_BACKUP_INTENT
    const NTSTATUS st = nt.create(&h, treeAccess, &oa, &io, nullptr, 0, treeShare, fileOpen,
                                  FILE_OPEN_REPARSE_POINT | forBackup | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (st < 0) return errorFor(nt.toDos(st));
    return OwnedHandle(h);
}

// The names in an open folder, read through its handle.
Result<std::vector<std::wstring>> namesIn(HANDLE dir) {
    std::vector<std::wstring> names;
    std::vector<unsigned char> buf(64 * 1024);
    auto cls = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(dir, cls, buf.data(), static_cast<DWORD>(buf.size()))) {
            const DWORD e = GetLastError();
            if (e == ERROR_NO_MORE_FILES) return names;
            return errorFor(e);
        }
        cls = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf.data() + at);
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(std::move(name));
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

// False once the system has said that it does not know POSIX deletion
// (before Windows 10 1709, FAT volumes, Wine).
std::atomic<bool> posixDeleteKnown{true};

// Deletes the entry behind an open handle. With POSIX semantics the name
// goes at once, even while others hold the file open with FILE_SHARE_DELETE;
// otherwise it goes when the last handle closes, and a read-only file must
// lose its flag first.
Status deleteByHandle(HANDLE h, DWORD attrs) {
    if (posixDeleteKnown.load()) {
        constexpr DWORD flagDelete = 0x1, flagPosix = 0x2, flagIgnoreReadOnly = 0x10;
        constexpr auto fileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
        DWORD flags = flagDelete | flagPosix | flagIgnoreReadOnly;
        if (SetFileInformationByHandle(h, fileDispositionInfoEx, &flags, sizeof flags)) return {};
        const DWORD e = GetLastError();
        if (e != ERROR_INVALID_PARAMETER && e != ERROR_NOT_SUPPORTED && e != ERROR_INVALID_FUNCTION) return errorFor(e);
        posixDeleteKnown.store(false);
    }
    if (attrs & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        // 0 would leave the attributes as they are.
        basic.FileAttributes = attrs & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        (void)SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO del{};
    del.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del)) return Error{lastErrorText()};
    return {};
}

// Empties and deletes the entry behind h (which the caller closes after).
Status removeOpened(HANDLE h, const std::function<void(const std::string&)>& opened, const std::string& shownPath) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return Error{lastErrorText()};
    const DWORD attrs = tag.FileAttributes;
    // A link is deleted as itself, never entered.
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (opened) opened(shownPath);
        auto names = namesIn(h);
        if (!names) return names.error();
        Status first;
        for (const std::wstring& name : names.value()) {
            Status s;
            {
                auto child = openInFolder(h, name);
                s = child ? removeOpened(child.value().get(), opened, joinPathFor(true, {shownPath, narrow(name)}))
                          : Status{child.error()};
            }  // closed before the folder goes: without POSIX semantics a name leaves with its last handle
            if (!s && first) first = s;
        }
        if (!first) return first;
    }
    return deleteByHandle(h, attrs);
}

}  // namespace

Status removeTreeObserved(const std::string& path, const std::function<void(const std::string&)>& opened) {
    OwnedHandle h(CreateFileW(filePathW(path).c_str(), treeAccess, treeShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
        (void)h.release();
        const DWORD e = GetLastError();
        return notFound(e) ? Status{} : Status{errorFor(e)};
    }
    return removeOpened(h.get(), opened, path);
}

Status removeTree(const std::string& path) { return removeTreeObserved(path, nullptr); }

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

Result<bool> renameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
    if (MoveFileExW(filePathW(from).c_str(), filePathW(to).c_str(), 0)) return true;
    const DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return false;
    return Error{lastErrorText()};
}

// Access there follows the folder's lists, not modes.
Status setMode(const std::string&, unsigned) { return {}; }

Status markFromInternet(const std::string& path) {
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
}

Status hideOnWindows(const std::string& path) {
    const std::wstring w = filePathW(path);
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return Error{lastErrorText()};
    // Set even when it reads as hidden already: Wine reports any dot name
    // as hidden without storing the attribute, and only a stored one stays
    // with the folder.
    if (!SetFileAttributesW(w.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN)) return Error{lastErrorText()};
    return {};
}

// ---- OwnedHandle, OutFile, FileLock ----

void OwnedHandle::reset() {
    if (h_ == none) return;
    CloseHandle(static_cast<HANDLE>(h_));
    h_ = none;
}

Result<OutFile> OutFile::create(const std::string& path, unsigned) {
    OutFile f;
    HANDLE h = CreateFileW(filePathW(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error{"open " + path + ": " + lastErrorText()};
    f.h_ = OwnedHandle(h);
    return f;
}

Status OutFile::write(const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        DWORD chunk = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
        DWORD done = 0;
        if (!WriteFile(static_cast<HANDLE>(h_.get()), p, chunk, &done, nullptr)) return Error{lastErrorText()};
        p += done;
        len -= done;
    }
    return {};
}

Result<FileLock> FileLock::acquire(const std::string& path) {
    FileLock l;
    HANDLE h = CreateFileW(filePathW(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error{lastErrorText()};
    OVERLAPPED ov{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
        CloseHandle(h);
        return Error{lastErrorText()};
    }
    l.h_ = OwnedHandle(h);
    return l;
}

}  // namespace dv
