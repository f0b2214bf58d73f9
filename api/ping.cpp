#include "api/ping.h"

#include "engine/probe.h"
#include "server/replies.h"

namespace dv {

Locked<PingClock>& pingState() {
    static Locked<PingClock> s;  // made when start-up first asks: the clock starts with the program
    return s;
}

bool pageAlive(const PingClock& c, std::chrono::steady_clock::time_point now) {
    return c.pagePinged && now - c.lastPagePing <= std::chrono::seconds(90);
}

Handler pingHandler() {
    return [](const Request&, Reply& rep) {
        pingState().with([](PingClock& c) {
            c.lastPing = c.lastPagePing = std::chrono::steady_clock::now();
            c.pinged = c.pagePinged = true;
        });
        jsonOut(rep, Json{{"ok", true}});
    };
}

Handler initHandler(std::function<std::string()> folder, std::function<std::string()> version) {
    return [folder = std::move(folder), version = std::move(version)](const Request&, Reply& rep) {
        // A page has opened: its first analysis finds the engine started.
        prewarmProbe();
        std::string dir = folder();
        std::string ytdlp = version();
        // The program's own version, one number set in CMakeLists.txt (the
        // version record of the Windows build carries the same).
        jsonOut(rep, Json{{"dir", dir}, {"ytdlp", ytdlp}, {"appVersion", DV_APP_VERSION}});
    };
}

}  // namespace dv
