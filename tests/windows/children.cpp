#include "tests/windows/children.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "platform/text.h"

namespace wt {
namespace {

constexpr DWORD kSleepLimitMs = 120'000;

bool writeAll(HANDLE h, std::string_view s) {
    while (!s.empty()) {
        DWORD done = 0;
        if (!WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &done, nullptr) || done == 0) return false;
        s.remove_prefix(done);
    }
    return true;
}

void out(std::string_view s) { writeAll(GetStdHandle(STD_OUTPUT_HANDLE), s); }

// A list as the parent reads it back: the count, then every element, each
// ended by a NUL.
std::string frame(int n, wchar_t** v) {
    std::string s = std::to_string(n) + '\0';
    for (int i = 0; i < n; ++i) s += dv::narrow(v[i]) + '\0';
    return s;
}

int echoArgs(int argc, wchar_t** argv) {
    int n = 0;
    wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!shell) return 2;
    out(frame(n, shell) + frame(argc, argv));
    LocalFree(shell);
    return 0;
}

int streams(size_t n) {
    HANDLE o = GetStdHandle(STD_OUTPUT_HANDLE), e = GetStdHandle(STD_ERROR_HANDLE);
    constexpr size_t piece = 4096;
    std::string a, b;
    for (size_t at = 0; at < n; at += piece) {
        size_t len = n - at < piece ? n - at : piece;
        a.resize(len);
        b.resize(len);
        for (size_t i = 0; i < len; ++i) {
            a[i] = streamByte(false, at + i);
            b[i] = streamByte(true, at + i);
        }
        if (!writeAll(o, a) || !writeAll(e, b)) return 2;
    }
    return 7;
}

int nullStdio() {
    char c;
    DWORD got = 0;
    BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr);
    if (ok && got != 0) return 3;
    if (!writeAll(GetStdHandle(STD_OUTPUT_HANDLE), "into the null device\n")) return 4;
    return 0;
}

int readInput() {
    char buf[512];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got != 0) {
    }
    return 5;
}

int printEnv(const wchar_t* name) {
    std::wstring value;
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n > 0) {
        value.resize(n);
        value.resize(GetEnvironmentVariableW(name, value.data(), n));
    }
    int count = 0;
    size_t nameLen = wcslen(name);
    LPWCH env = GetEnvironmentStringsW();
    for (LPWCH p = env; p && *p; p += wcslen(p) + 1) {
        if (wcslen(p) > nameLen && p[nameLen] == L'=' &&
            CompareStringOrdinal(p, static_cast<int>(nameLen), name, static_cast<int>(nameLen), TRUE) == CSTR_EQUAL)
            ++count;
    }
    if (env) FreeEnvironmentStringsW(env);
    out(dv::narrow(value) + '\0' + std::to_string(count));
    return 0;
}

int startupInfo() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    bool uses = (si.dwFlags & STARTF_USESHOWWINDOW) != 0;
    DWORD list[8];
    out("usesShowWindow=" + std::string(uses ? "1" : "0") + " show=" + std::to_string(si.wShowWindow) +
        " consoleWindow=" + std::string(GetConsoleWindow() ? "1" : "0") +
        " consoleProcesses=" + std::to_string(GetConsoleProcessList(list, 8)));
    return 0;
}

std::wstring selfPath() {
    std::wstring p(32768, L'\0');
    p.resize(GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size())));
    return p;
}

int spawnGrandchild() {
    // Started the plain way, without a job or handles of its own: whatever
    // job the child is in takes the grandchild along, as with yt-dlp and the
    // ffmpeg it starts.
    std::wstring self = selfPath();
    std::wstring cmd = L"\"" + self + L"\" --sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
        return 2;
    out(std::to_string(GetCurrentProcessId()) + " " + std::to_string(pi.dwProcessId) + "\n");
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Sleep(kSleepLimitMs);
    return 0;
}

int sleepMode() {
    out(std::to_string(GetCurrentProcessId()) + "\n");
    Sleep(kSleepLimitMs);
    return 0;
}

int waitEvent(const wchar_t* name) {
    HANDLE ev = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (!ev) return 2;
    out(std::to_string(GetCurrentProcessId()) + "\n");
    DWORD w = WaitForSingleObject(ev, kSleepLimitMs);
    CloseHandle(ev);
    return w == WAIT_OBJECT_0 ? 6 : 5;
}

// Holds a file open the way std::ifstream does (and a virus scanner looking
// at a fresh file): shared for reading and writing but not for deletion, so
// that no rename onto it or away from it can succeed meanwhile. Prints
// "held" and holds until the file named release exists.
int hold(const wchar_t* path, const wchar_t* release) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
    out("held\n");
    for (DWORD waited = 0; GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES && waited < kSleepLimitMs; waited += 10)
        Sleep(10);
    CloseHandle(h);
    return 0;
}

// Takes the exclusive lock that engine extraction takes (FileLock: the
// first byte, with LockFileEx), prints "locked" and holds it until the file
// named release exists: a start that needs to extract waits meanwhile.
int lockFile(const wchar_t* path, const wchar_t* release) {
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
    OVERLAPPED ov{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) return 3;
    out("locked\n");
    for (DWORD waited = 0; GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES && waited < kSleepLimitMs; waited += 10)
        Sleep(10);
    CloseHandle(h);
    return 0;
}

// What a one-file yt-dlp.exe (PyInstaller) does first: unpacks into a fresh
// "_MEI" folder of its temporary folder. Prints the folder and sleeps; a
// kill leaves the folder behind, as it does the real one's.
int unpackAndSleep() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return 2;
    std::wstring dir = std::wstring(temp, n) + L"_MEI" + std::to_wstring(GetCurrentProcessId()) + L"2";
    if (!CreateDirectoryW(dir.c_str(), nullptr)) return 3;
    HANDLE f = CreateFileW((dir + L"\\python311.dll").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 4;
    std::string bytes(64 * 1024, 'P');
    DWORD done = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(f);
    out(dv::narrow(dir) + "\n");
    Sleep(kSleepLimitMs);
    return 0;
}

}  // namespace

int runChildMode(int argc, wchar_t** argv) {
    if (argc < 2) return -1;
    std::wstring mode = argv[1];
    if (mode == L"--echo-args") return echoArgs(argc, argv);
    if (mode == L"--streams" && argc >= 3) return streams(std::wcstoull(argv[2], nullptr, 10));
    if (mode == L"--null-stdio") return nullStdio();
    if (mode == L"--read-input") return readInput();
    if (mode == L"--print-env" && argc >= 3) return printEnv(argv[2]);
    if (mode == L"--startup-info") return startupInfo();
    if (mode == L"--spawn-grandchild") return spawnGrandchild();
    if (mode == L"--sleep") return sleepMode();
    if (mode == L"--wait-event" && argc >= 3) return waitEvent(argv[2]);
    if (mode == L"--exit" && argc >= 3) return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    if (mode == L"--hold" && argc >= 4) return hold(argv[2], argv[3]);
    if (mode == L"--unpack-and-sleep") return unpackAndSleep();
    if (mode == L"--lock" && argc >= 4) return lockFile(argv[2], argv[3]);
    return -1;
}

EchoedArgs parseEcho(const std::string& text) {
    EchoedArgs r;
    size_t at = 0;
    auto next = [&](std::string& field) {
        size_t z = text.find('\0', at);
        if (z == std::string::npos) return false;
        field = text.substr(at, z - at);
        at = z + 1;
        return true;
    };
    for (auto* list : {&r.shell, &r.crt}) {
        std::string count;
        if (!next(count) || count.empty() || count.find_first_not_of("0123456789") != std::string::npos) return r;
        for (int i = std::stoi(count); i > 0; --i) {
            std::string a;
            if (!next(a)) return r;
            list->push_back(a);
        }
    }
    r.ok = at == text.size();
    return r;
}

}  // namespace wt
