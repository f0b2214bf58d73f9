/*
 * Sends text to the program's standard output or error. On Windows it makes a single WriteFile
 * call to the standard handle; elsewhere it loops ::write on descriptor 1 or 2. Any failure is
 * dropped silently.
 */
#include "platform/console.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace dv {

namespace {

void writeStd(int which, const std::string& text) {
#ifdef _WIN32
    HANDLE h = GetStdHandle(which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
#else
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // A short write resumes where it stopped and an EINTR retries. Any other error, or a write
        // of zero bytes, gives up with the rest unwritten.
        ssize_t n = ::write(which, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
#endif
}

}  // namespace

void writeStdout(const std::string& text) { writeStd(1, text); }
void writeStderr(const std::string& text) { writeStd(2, text); }

}  // namespace dv
