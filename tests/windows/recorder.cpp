// A stand-in for a program of the system (explorer.exe, powershell.exe) in
// the Wine tests: it records how it was started and answers what it is told
// to, so that a test can see which program the Windows build started, from
// which folder, with which arguments. The real ones cannot be watched: under
// Wine powershell.exe is a stub that does nothing, and explorer.exe without
// a display hangs.
//
// Each start appends one line to "<its own path>.calls": a JSON object with
// "exe" (its own full path) and "args" (its arguments as
// CommandLineToArgvW reads them, without the program name), in UTF-8. When
// "<its own path>.reply" exists, its bytes go to standard output. Exit 0.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int wmain() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string line = "{\"exe\":" + jsonText(narrow(self)) + ",\"args\":[";
    for (int i = 1; i < argc; ++i) line += (i > 1 ? "," : "") + jsonText(narrow(argv[i]));
    line += "]}\n";
    if (argv) LocalFree(argv);
    HANDLE log = CreateFileW((self + L".calls").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, 0, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
        DWORD done = 0;
        WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
        CloseHandle(log);
    }
    HANDLE reply = CreateFileW((self + L".reply").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (reply != INVALID_HANDLE_VALUE) {
        char buf[4096];
        DWORD got = 0, done = 0;
        while (ReadFile(reply, buf, sizeof buf, &got, nullptr) && got > 0)
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buf, got, &done, nullptr);
        CloseHandle(reply);
    }
    return 0;
}
