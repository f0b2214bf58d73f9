// yt-dlp.exe for test builds under Wine: a stand-in that hands each run to
// the real Linux yt-dlp through a bridge on 127.0.0.1.
//
// Why a stand-in: the upstream yt-dlp.exe cannot be fetched here. Why a
// Windows program rather than the Linux yt-dlp renamed: Wine 8 starts a Linux
// executable from CreateProcessW detached, without a process handle (the call
// succeeds, hProcess is null, the process id 0) and without the pipes of the
// STARTUPINFO, so the parent never sees its output or its exit status. This
// program is an ordinary Windows child of dorvala.exe: it has the pipes, the
// exit status, the job object and the hidden window of a real yt-dlp.exe, and
// only the work itself happens on the Linux side.
//
// Bridge protocol (DV_YTDLP_BRIDGE = the bridge's TCP port on 127.0.0.1):
//   request:  "DVB2", this process's working folder, the argument count, then
//             every argument; each count and length a 32-bit little-endian
//             number, the folder and the arguments as UTF-8 with Windows
//             drive paths (C:\..., Z:\...) turned into Unix paths
//   The Linux yt-dlp runs in that folder: the program hands the download
//   folder over as its child's working folder and names it only ".".
//   replies:  frames of one kind byte and a 32-bit little-endian length:
//             'o' bytes for standard output, 'e' for standard error, and 'x'
//             with the exit status as decimal text, last
// When this process is killed its connection closes, and the bridge kills
// the Linux yt-dlp in turn.
//
// A run told to read its links from standard input ("-a -", as the analysis
// run the program starts ahead is) reads them here, to the end, before it
// calls the bridge, and hands them on as arguments: the bridge's yt-dlp has
// no standard input of ours. So a waiting run holds no bridge connection.
//
// yt-dlp writes the final path into the "--print-to-file" file as a Unix
// path; once it has exited, "DVF|" lines there are turned back into Windows
// paths, so the program reads what the upstream yt-dlp.exe would have written.
//
// Two more habits of the upstream yt-dlp.exe that the program must cope
// with, copied here so that the Wine tests can fail:
// - It is Python: into a pipe it writes the ANSI code page, 1256 on an
//   Arabic Windows, dropping every character outside it, unless
//   PYTHONIOENCODING says "utf-8". This stand-in writes code page 1256 then
//   (whatever the system's own), so the check does not hang on the locale.
// - It is a one-file PyInstaller program: every run unpacks its Python into
//   a fresh "%TEMP%\_MEI<pid>..." folder, removed when the run ends in
//   order and left behind when it is killed.
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// What Python does with text for a pipe: the code page's bytes, and
// nothing for a character that it lacks ("ignore", as yt-dlp asks).
std::string toAnsi(std::string_view utf8) {
    std::wstring w = widen(utf8);
    std::string out;
    for (wchar_t ch : w) {
        char b[4];
        BOOL lost = FALSE;
        int n = WideCharToMultiByte(1256, WC_NO_BEST_FIT_CHARS, &ch, 1, b, sizeof b, nullptr, &lost);
        if (n > 0 && !lost) out.append(b, static_cast<size_t>(n));
    }
    return out;
}

bool toldUtf8() {
    wchar_t v[32] = {};
    DWORD n = GetEnvironmentVariableW(L"PYTHONIOENCODING", v, 32);
    std::wstring s(v, n < 32 ? n : 0);
    for (auto& ch : s) ch = static_cast<wchar_t>(towlower(ch));
    return s == L"utf-8" || s == L"utf8" || s.rfind(L"utf-8:", 0) == 0 || s.rfind(L"utf8:", 0) == 0;
}

// The unpacked copy of a one-file program: made at the start, removed at an
// orderly end.
struct Unpacked {
    std::wstring dir;
    Unpacked() {
        wchar_t temp[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        if (n == 0 || n > MAX_PATH) return;
        std::wstring d = std::wstring(temp, n) + L"_MEI" + std::to_wstring(GetCurrentProcessId()) + L"2";
        if (!CreateDirectoryW(d.c_str(), nullptr)) return;
        dir = d;
        HANDLE f = CreateFileW((dir + L"\\python311.dll").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return;
        std::string bytes(256 * 1024, 'P');
        DWORD done = 0;
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
        CloseHandle(f);
    }
    ~Unpacked() {
        if (dir.empty()) return;
        DeleteFileW((dir + L"\\python311.dll").c_str());
        RemoveDirectoryW(dir.c_str());
    }
};

void writeAll(DWORD stdId, std::string_view s) {
    HANDLE h = GetStdHandle(stdId);
    while (!s.empty()) {
        DWORD done = 0;
        if (!WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &done, nullptr) || done == 0) return;
        s.remove_prefix(done);
    }
}

int fail(const std::string& why) {
    writeAll(STD_ERROR_HANDLE, "ERROR: yt-dlp stand-in: " + why + "\n");
    return 1;
}

// Wine's own path mapping, exported by its kernel32; absent on Windows.
using ToUnix = char*(__cdecl*)(const wchar_t*);
using ToDos = wchar_t*(__cdecl*)(const char*);

bool isDrivePath(std::string_view a) {
    return a.size() >= 3 && ((a[0] >= 'A' && a[0] <= 'Z') || (a[0] >= 'a' && a[0] <= 'z')) && a[1] == ':' &&
           (a[2] == '\\' || a[2] == '/');
}

// What yt-dlp.exe makes of a "-P" path before it uses it: Python's Windows
// expandvars (ntpath.expandvars): "%VAR%", "$VAR" and "${VAR}" expanded
// (an unknown one kept), "%%" and "$$" one character, nothing expanded
// between single quotes. The Linux yt-dlp behind the bridge would expand
// the Unix way instead.
std::string expandLikeWindowsPython(const std::string& p) {
    auto env = [](const std::string& name, const std::string& otherwise) {
        std::wstring w = widen(name);
        if (w.empty()) return otherwise;
        DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
        if (n == 0) return otherwise;
        std::wstring v(n, L'\0');
        n = GetEnvironmentVariableW(w.c_str(), v.data(), n);
        v.resize(n);
        return narrow(v);
    };
    auto varChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    std::string out;
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        const char next = i + 1 < p.size() ? p[i + 1] : '\0';
        if (c == '\'') {
            size_t end = p.find('\'', i + 1);
            if (end == std::string::npos) return out + p.substr(i);
            out += p.substr(i, end - i + 1);
            i = end;
        } else if (c == '%' && next == '%') {
            out += '%';
            ++i;
        } else if (c == '%') {
            size_t end = p.find('%', i + 1);
            if (end == std::string::npos) return out + p.substr(i);
            const std::string name = p.substr(i + 1, end - i - 1);
            out += env(name, "%" + name + "%");
            i = end;
        } else if (c == '$' && next == '$') {
            out += '$';
            ++i;
        } else if (c == '$' && next == '{') {
            size_t end = p.find('}', i + 2);
            if (end == std::string::npos) return out + p.substr(i);
            const std::string name = p.substr(i + 2, end - i - 2);
            out += env(name, "${" + name + "}");
            i = end;
        } else if (c == '$') {
            size_t end = i + 1;
            while (end < p.size() && varChar(p[end])) ++end;
            const std::string name = p.substr(i + 1, end - i - 1);
            out += env(name, "$" + name);
            i = end - 1;
        } else {
            out += c;
        }
    }
    return out;
}

std::string toUnix(const std::string& arg) {
    // The download folder goes typed ("-P home:C:\...") and is expanded
    // first, as yt-dlp.exe would: map the path behind the type.
    if (arg.rfind("home:", 0) == 0 && isDrivePath(std::string_view(arg).substr(5)))
        return "home:" + toUnix(expandLikeWindowsPython(arg.substr(5)));
    static auto fn = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn || !isDrivePath(arg)) return arg;
    char* unix = fn(widen(arg).c_str());
    if (!unix) return arg;
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

std::string toDos(const std::string& unixPath) {
    static auto fn = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!fn || unixPath.empty() || unixPath[0] != '/') return unixPath;
    wchar_t* dos = fn(unixPath.c_str());
    if (!dos) return unixPath;
    std::string out = narrow(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return out;
}

// The "--print-to-file" file is named by an output template: "%%" is "%".
std::string templateFileName(const std::string& t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        out += t[i];
        if (t[i] == '%' && i + 1 < t.size() && t[i + 1] == '%') ++i;
    }
    return out;
}

void pathsBackToWindows(const std::string& file) {
    std::wstring w = widen(file);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    CloseHandle(h);
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (line.rfind("DVF|", 0) == 0) line = "DVF|" + toDos(line.substr(4));
        out += line + (nl == std::string::npos ? "" : "\n");
    }
    h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &done, nullptr);
    CloseHandle(h);
}

void putU32(std::string& s, size_t n) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xff);
}

void putText(std::string& s, const std::string& text) {
    putU32(s, text.size());
    s += text;
}

// This process's working folder, as a drive path (empty when there is none
// to give): the folder a relative path of the arguments is read from.
std::string workingFolder() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return {};
    std::wstring w(n, L'\0');
    n = GetCurrentDirectoryW(n, w.data());
    if (n == 0 || n >= w.size()) return {};
    w.resize(n);
    return narrow(w);
}

bool recvAll(SOCKET s, char* p, size_t n) {
    while (n > 0) {
        int r = recv(s, p, static_cast<int>(n), 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

int run(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv) {
    Unpacked unpacked;
    return run(argc, argv);
}

int run(int argc, wchar_t** argv) {
    std::wstring portText(16, L'\0');
    portText.resize(GetEnvironmentVariableW(L"DV_YTDLP_BRIDGE", portText.data(), 16));
    int port = portText.empty() ? 0 : _wtoi(portText.c_str());
    if (port <= 0 || port > 65535) return fail("DV_YTDLP_BRIDGE is not set; this build runs only under the Wine tests");

    std::vector<std::string> args;
    std::string printFile;
    bool linksFromInput = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = narrow(argv[i]);
        if (i >= 3 && narrow(argv[i - 2]) == "--print-to-file") printFile = templateFileName(a);
        if (a == "-a" && i + 1 < argc && narrow(argv[i + 1]) == "-") {
            linksFromInput = true;
            ++i;
            continue;
        }
        args.push_back(toUnix(a));
    }
    if (linksFromInput) {
        // yt-dlp's batch reading: one link a line, blank lines and lines
        // that begin with "#", ";" or "]" skipped.
        writeAll(STD_ERROR_HANDLE, "Reading URLs from STDIN - EOF (Ctrl+Z on Windows) to end:\n");
        std::string input;
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) input.append(buf, got);
        size_t at = 0;
        while (at < input.size()) {
            size_t nl = input.find('\n', at);
            std::string line = input.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? input.size() : nl + 1;
            const size_t b = line.find_first_not_of(" \t\r");
            if (b == std::string::npos) continue;
            line = line.substr(b, line.find_last_not_of(" \t\r") - b + 1);
            if (line[0] == '#' || line[0] == ';' || line[0] == ']') continue;
            args.push_back(line);
        }
    }

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail("WSAStartup failed");
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("no bridge on 127.0.0.1:" + std::to_string(port));

    std::string req = "DVB2";
    putText(req, toUnix(workingFolder()));
    putU32(req, args.size());
    for (const auto& a : args) putText(req, a);
    for (size_t at = 0; at < req.size();) {
        int n = send(s, req.data() + at, static_cast<int>(req.size() - at), 0);
        if (n <= 0) return fail("the bridge went away");
        at += static_cast<size_t>(n);
    }

    const bool utf8 = toldUtf8();
    // Output is re-encoded in whole lines, so that no character is cut
    // between two frames.
    std::string pendingOut, pendingErr;
    auto emit = [utf8](DWORD id, std::string& pending, std::string_view data, bool all) {
        pending.append(data);
        size_t end = all ? pending.size() : pending.rfind('\n');
        if (end == std::string::npos) return;
        if (!all) ++end;
        std::string_view whole(pending.data(), end);
        writeAll(id, utf8 ? std::string(whole) : toAnsi(whole));
        pending.erase(0, end);
    };
    for (;;) {
        unsigned char head[5];
        if (!recvAll(s, reinterpret_cast<char*>(head), sizeof head)) return fail("the bridge went away");
        size_t len = head[1] | head[2] << 8 | head[3] << 16 | static_cast<size_t>(head[4]) << 24;
        std::string data(len, '\0');
        if (!recvAll(s, data.data(), len)) return fail("the bridge went away");
        if (head[0] == 'o') emit(STD_OUTPUT_HANDLE, pendingOut, data, false);
        if (head[0] == 'e') emit(STD_ERROR_HANDLE, pendingErr, data, false);
        if (head[0] == 'x') {
            emit(STD_OUTPUT_HANDLE, pendingOut, "", true);
            emit(STD_ERROR_HANDLE, pendingErr, "", true);
            closesocket(s);
            if (!printFile.empty()) pathsBackToWindows(printFile);
            return std::atoi(data.c_str());
        }
    }
}
