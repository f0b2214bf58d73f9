// "/api/ping", which keeps the idle watchdog from ending the program, and
// "/api/init", the page's first question.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "platform/locked.h"
#include "server/http.h"

namespace dv {

struct pingClock {
    std::chrono::steady_clock::time_point lastPing = std::chrono::steady_clock::now();
    bool pinged = false;
};

// Written by "/api/ping", read by the watchdog; its lock is never held
// together with another.
Locked<pingClock>& pingState();

Handler pingHandler();
// "/api/init": the download folder and the engine version, from the callers' sources.
Handler initHandler(std::function<std::string()> folder, std::function<std::string()> version);

}  // namespace dv
