// The idle watchdog: the program ends when no page has pinged it for a while
// and no download is active.
#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace dv {

namespace watchdog {
using Clock = std::chrono::steady_clock;
constexpr auto tick = std::chrono::seconds(3);
constexpr auto firstPingGrace = std::chrono::seconds(90);
constexpr auto pingSilence = std::chrono::seconds(240);
// The page pings every 4 seconds while it is open; a hidden one is slowed
// to a ping a minute by the browser after some minutes. Five missed pings:
// the page is idle, and the analysis run waiting for it ends.
constexpr auto pageIdle = std::chrono::seconds(20);

// The limits one watchdog runs with: the ones above unless a test build
// shortens them.
struct Limits {
    Clock::duration tick = watchdog::tick;
    Clock::duration firstPingGrace = watchdog::firstPingGrace;
    Clock::duration pingSilence = watchdog::pingSilence;
    Clock::duration pageIdle = watchdog::pageIdle;
};

// Every limit with `secondMs` milliseconds standing in for a second: the
// value of DV_TEST_WATCHDOG_SECOND_MS, which only test builds read (so that
// the idle end is tested in seconds, not minutes). A whole number from 1 to
// 1000; anything else gives the real limits.
Limits scaledLimits(const std::string& secondMs);
}  // namespace watchdog

// One check: true when the program should end now. Both limits are strict.
bool idleShouldEnd(bool activeJobs, bool pinged, watchdog::Clock::duration sinceStart,
                   watchdog::Clock::duration sincePing, const watchdog::Limits& limits = {});

// Whether the end of the last download, at endedAt, went unseen: no window
// was open to show it (no page ever pinged, or the last ping came before
// the end and none since for Limits::pageIdle). The user closed the window
// while downloads ran. A page that pings after the end has shown it.
bool endedUnseen(bool pinged, watchdog::Clock::time_point lastPing, watchdog::Clock::time_point endedAt,
                 watchdog::Clock::time_point now, const watchdog::Limits& limits = {});

// Runs until idleShouldEnd says so. `active` is the active-job query;
// `pageIdle` runs at each check while no page has pinged for
// Limits::pageIdle; `unseenEnd` runs once for each end of the last download
// that endedUnseen finds unseen, well before the idle end.
void runWatchdog(const std::function<bool()>& active, const std::function<void()>& pageIdle = {},
                 const std::function<void()>& unseenEnd = {});

}  // namespace dv
