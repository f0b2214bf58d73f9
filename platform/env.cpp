/*
 * Reads environment variables: on Windows through the wide API converted to UTF-8, elsewhere
 * through getenv.
 */
#include "platform/env.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include "platform/text.h"
#endif

namespace dv {

std::string getEnv(const std::string& name) {
#ifdef _WIN32
    std::wstring wname = widen(name);
    // This first call returns the size including the terminator. The second returns the length
    // without it, and resize trims to that.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    buf.resize(n);
    return narrow(buf);
#else
    const char* v = std::getenv(name.c_str());
    return v ? std::string(v) : std::string();
#endif
}

std::string homeDir() {
#ifdef _WIN32
    return getEnv("USERPROFILE");
#else
    return getEnv("HOME");
#endif
}

}  // namespace dv
