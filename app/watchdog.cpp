#include "app/watchdog.h"

#include <thread>

#include "api/ping.h"

namespace dv {

bool idleShouldEnd(bool activeJobs, bool pinged, watchdog::Clock::duration sinceStart,
                   watchdog::Clock::duration sincePing) {
    if (activeJobs) return false;
    if (!pinged) return sinceStart > watchdog::firstPingGrace;
    return sincePing > watchdog::pingSilence;
}

void runWatchdog(const std::function<bool()>& active) {
    const auto start = watchdog::Clock::now();
    for (;;) {
        std::this_thread::sleep_for(watchdog::tick);
        const pingClock ping = pingState().copy();
        const watchdog::Clock::duration sincePing = watchdog::Clock::now() - ping.lastPing;
        const bool pinged = ping.pinged;
        // The ping lock is released before the job registry's locks are taken.
        bool busy = active();
        if (idleShouldEnd(busy, pinged, watchdog::Clock::now() - start, sincePing)) return;
    }
}

}  // namespace dv
