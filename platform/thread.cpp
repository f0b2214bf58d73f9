/*
 * Wraps std::thread creation so that a refused thread comes back as false or nullopt instead of a
 * thrown std::system_error; runDetached builds on tryThread.
 */
#include "platform/thread.h"

#include <system_error>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace dv {

bool runDetached(std::function<void()> fn) {
    auto t = tryThread(std::move(fn));
    if (!t) return false;
    t->detach();
    return true;
}

std::optional<std::thread> tryThread(std::function<void()> fn) {
    try {
        return std::thread(std::move(fn));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// On Windows the name is ignored.
void nameThisThread(const char* name) {
#ifdef _WIN32
    (void)name;
#else
    (void)pthread_setname_np(pthread_self(), name);
#endif
}

}  // namespace dv
