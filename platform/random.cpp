/*
 * Fills a buffer from the operating system's cryptographic random source, BCryptGenRandom on
 * Windows and getrandom elsewhere.
 */
#include "platform/random.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace dv {

bool systemRandom(unsigned char* buf, size_t len) {
#ifdef _WIN32
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buf, static_cast<ULONG>(len),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
#else
    size_t got = 0;
    while (got < len) {
        // getrandom may return fewer bytes than asked or fail with EINTR, so the loop retries
        // until all len bytes are filled.
        ssize_t n = getrandom(buf + got, len - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
#endif
}

}  // namespace dv
