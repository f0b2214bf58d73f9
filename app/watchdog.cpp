/*
 * Runs the idle watchdog loop. Every tick it copies the ping clock, calls pageIdle while the page
 * has been silent past its limit, polls the active-job query to catch the moment the last download
 * ends, and reports that end once if no page saw it. It returns when no job is active and the page
 * has stayed silent past the first-ping grace or the ping silence. scaledLimits only replaces the
 * limits it runs with.
 */
#include "app/watchdog.h"

#include <charconv>
#include <optional>
#include <thread>

#include "api/ping.h"
#include "platform/env.h"

namespace dv {

watchdog::Limits watchdog::scaledLimits(const std::string& secondMs) {
    int ms = 0;
    const char* end = secondMs.data() + secondMs.size();
    auto [at, ec] = std::from_chars(secondMs.data(), end, ms);
    // Anything but a plain whole number from 1 to 1000 gives the default, real limits. With "250",
    // the 3 s tick becomes 750 ms and the 20 s page idle becomes 5 s.
    if (secondMs.empty() || ec != std::errc() || at != end || ms < 1 || ms > 1000) return {};
    // The real limits are whole seconds.
    auto scale = [ms](Clock::duration d) -> Clock::duration {
        // Each limit's whole seconds are multiplied by ms: 240 s with ms 250 gives 60000 ms.
        return std::chrono::duration_cast<std::chrono::seconds>(d).count() * std::chrono::milliseconds(ms);
    };
    return {scale(tick), scale(firstPingGrace), scale(pingSilence), scale(pageIdle)};
}

bool idleShouldEnd(bool activeJobs, bool pinged, watchdog::Clock::duration sinceStart,
                   watchdog::Clock::duration sincePing, const watchdog::Limits& limits) {
    if (activeJobs) return false;
    // Before any ping only the time since start counts: with the real limits and no jobs, the
    // program ends after 90 s.
    if (!pinged) return sinceStart > limits.firstPingGrace;
    return sincePing > limits.pingSilence;
}

bool endedUnseen(bool pinged, watchdog::Clock::time_point lastPing, watchdog::Clock::time_point endedAt,
                 watchdog::Clock::time_point now, const watchdog::Limits& limits) {
    if (!pinged) return true;
    // An end at t=100 with the last ping at t=95 is unseen at t=116, since 21 s is more than 20 s.
    return lastPing < endedAt && now - lastPing > limits.pageIdle;
}

void runWatchdog(const std::function<bool()>& active, const std::function<void()>& pageIdle,
                 const std::function<void()>& unseenEnd) {
    watchdog::Limits limits;
#ifdef DV_TEST_BUILD
    // Test builds only (DV_TESTS=ON defines DV_TEST_BUILD): the release
    // program has no way to shorten its limits.
    limits = watchdog::scaledLimits(getEnv("DV_TEST_WATCHDOG_SECOND_MS"));
#endif
    const auto start = watchdog::Clock::now();
    bool wasBusy = false;
    std::optional<watchdog::Clock::time_point> endedAt;  // the last download's end, not yet seen
    for (;;) {
        std::this_thread::sleep_for(limits.tick);
        const PingClock ping = pingState().copy();
        const watchdog::Clock::duration sincePing = watchdog::Clock::now() - ping.lastPing;
        const bool pinged = ping.pinged;
        // The ping lock is released before the job registry's locks are taken.
        if (pageIdle && sincePing > limits.pageIdle) pageIdle();
        bool busy = active();
        const auto now = watchdog::Clock::now();
        // Only the change from busy to idle marks an end.
        if (wasBusy && !busy) endedAt = now;
        // A new download, or a ping after the end, cancels the pending report.
        if (busy || (endedAt && pinged && ping.lastPing > *endedAt)) endedAt.reset();
        if (endedAt && endedUnseen(pinged, ping.lastPing, *endedAt, now, limits)) {
            // Cleared before the callback, so each end is reported only once.
            endedAt.reset();
            if (unseenEnd) unseenEnd();
        }
        wasBusy = busy;
        if (idleShouldEnd(busy, pinged, watchdog::Clock::now() - start, sincePing, limits)) return;
    }
}

}  // namespace dv
