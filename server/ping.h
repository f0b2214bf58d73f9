// The ping state that keeps the idle watchdog from ending the program, and
// the two endpoints of the server itself: "/api/ping" and "/api/init".
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "server/http.h"

namespace dv {

struct PingState {
    std::mutex pingMu;
    std::chrono::steady_clock::time_point lastPing = std::chrono::steady_clock::now();
    bool pinged = false;
};

PingState& pingState();

Handler pingHandler();
// "/api/init": the download folder and the engine version, from the callers' sources.
Handler initHandler(std::function<std::string()> folder, std::function<std::string()> version);

}  // namespace dv
