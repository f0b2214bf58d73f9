#include "app/watchdog.h"

#include <mutex>
#include <thread>

#include "server/ping.h"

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
        watchdog::Clock::duration sincePing;
        bool pinged;
        {
            PingState& s = pingState();
            std::lock_guard lk(s.pingMu);
            sincePing = watchdog::Clock::now() - s.lastPing;
            pinged = s.pinged;
        }
        // pingMu is released before the job registry's locks are taken.
        bool busy = active();
        if (idleShouldEnd(busy, pinged, watchdog::Clock::now() - start, sincePing)) return;
    }
}

}  // namespace dv
