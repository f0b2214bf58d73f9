// The idle watchdog: the program ends when no page has pinged it for a while
// and no download is active.
#pragma once
#include <chrono>
#include <functional>

namespace dv {

namespace watchdog {
using Clock = std::chrono::steady_clock;
constexpr auto tick = std::chrono::seconds(3);
constexpr auto firstPingGrace = std::chrono::seconds(90);
constexpr auto pingSilence = std::chrono::seconds(240);
}  // namespace watchdog

// One check: true when the program should end now. Both limits are strict.
bool idleShouldEnd(bool activeJobs, bool pinged, watchdog::Clock::duration sinceStart,
                   watchdog::Clock::duration sincePing);

// Runs until idleShouldEnd says so. `active` is the active-job query.
void runWatchdog(const std::function<bool()>& active);

}  // namespace dv
