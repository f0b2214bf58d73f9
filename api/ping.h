// "/api/ping", which keeps the idle watchdog from ending the program, and
// "/api/init", the page's first question.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "platform/locked.h"
#include "server/http.h"

namespace dv {

struct PingClock {
    std::chrono::steady_clock::time_point lastPing = std::chrono::steady_clock::now();
    bool pinged = false;
    // The last ping of a page itself (a hand-off counts for the watchdog
    // only): whether a page is open somewhere.
    std::chrono::steady_clock::time_point lastPagePing{};
    bool pagePinged = false;
};

// Whether a page pinged within the last minute and a half. The page pings
// every 4 s; a browser may slow the timers of a tab in the background to
// one a minute.
bool pageAlive(const PingClock& c, std::chrono::steady_clock::time_point now);

// Written by "/api/ping", read by the watchdog; its lock is never held
// together with another.
Locked<PingClock>& pingState();

Handler pingHandler();
// "/api/init": the download folder and the engine version, from the callers'
// sources, and the program's version ("appVersion").
Handler initHandler(std::function<std::string()> folder, std::function<std::string()> version);

}  // namespace dv
