/*
 * Keeps one process-wide ping record. Each "/api/ping" request stamps the time and sets pinged
 * while holding the mutex. "/api/init" calls its two sources on every request and returns the
 * folder and the version.
 */
#include "server/ping.h"

#include "server/replies.h"

namespace dv {

PingState& pingState() {
    static PingState s;  // made before main runs: see its use in the start-up code
    return s;
}

Handler pingHandler() {
    return [](const Request&, Reply& rep) {
        {
            PingState& s = pingState();
            std::lock_guard lk(s.pingMu);
            s.lastPing = std::chrono::steady_clock::now();
            s.pinged = true;
        }
        jsonOut(rep, Json{{"ok", true}});
    };
}

Handler initHandler(std::function<std::string()> folder, std::function<std::string()> version) {
    return [folder = std::move(folder), version = std::move(version)](const Request&, Reply& rep) {
        std::string dir = folder();
        std::string ytdlp = version();
        jsonOut(rep, Json{{"dir", dir}, {"ytdlp", ytdlp}});
    };
}

}  // namespace dv
