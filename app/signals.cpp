#include "app/signals.h"

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#endif

#include "platform/child_temp.h"
#include "platform/process.h"

namespace dv {

namespace {
std::atomic<void (*)()> endCleanup{nullptr};
}  // namespace

void onEndSignal(void (*cleanup)()) { endCleanup.store(cleanup); }

#ifdef _WIN32

void watchEndSignals() {}

#else

void watchEndSignals() {
    enableChildReaper();
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
    // Threads inherit the mask of the thread that starts them, so every later
    // thread blocks these too; children get an empty mask at their start.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    try {
        std::thread([ending] {
            int sig = 0;
            while (sigwait(&ending, &sig) != 0) {
            }
            killChildTrees();
            removeAllChildTemps();
            if (auto cleanup = endCleanup.load()) cleanup();
            std::_Exit(0);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to take them: the signals end the program the default way.
        pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    }
}

#endif

}  // namespace dv
