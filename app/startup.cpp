#include "app/startup.h"

#include <thread>

#include "app/dirs.h"
#include "app/extract.h"
#include "app/lockfile.h"
#include "app/signals.h"
#include "app/watchdog.h"
#include "desktop/browser.h"
#include "desktop/dialogs.h"
#include "engine/jobs.h"
#include "engine/probe.h"
#include "engine/runner.h"
#include "engine/update.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "server/auth.h"
#include "server/pages.h"
#include "server/ping.h"
#include "server/serve.h"
#include "server/web_files.h"

namespace dv {

namespace {

std::string pageAddress(std::int64_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// Hands the user over to an instance that already serves; true when done.
bool handOff() {
    auto text = readFile(lockPath());
    if (!text) return false;
    auto lock = decodeLock(text.value());
    if (!lock) return false;
    if (probeInstance(lock->Port, lock->Token) != 200) return false;
    openWindow(pageAddress(lock->Port), dataDir);
    return true;
}

Router buildRoutes() {
    Router r;
    r.handle("/", pageHandler(webFile));
    r.handle("/api/ping", auth(pingHandler()));
    r.handle("/api/init", auth(initHandler(loadCfg, ytVersion)));
    r.handle("/api/info", auth(infoHandler()));
    r.handle("/api/download", auth(downloadHandler({loadCfg, saveCfg, newToken})));
    r.handle("/api/job", auth(jobHandler()));
    r.handle("/api/cancel", auth(cancelHandler()));
    r.handle("/api/pickfolder", auth(pickFolderHandler()));
    r.handle("/api/reveal", auth(revealHandler()));
    r.handle("/api/update", auth(updateHandler()));
    return r;
}

}  // namespace

int runProgram() {
    watchEndSignals();
    (void)pingState();  // the ping clock starts with the program
    initDirs();
    engineFolder = engineDir;

    if (handOff()) return 0;

    if (Status s = extractEngine(); !s) {
        msgBox("مقدرتش أجهّز المحرك: " + s.error().text);
        return 1;
    }

    accessToken = newToken();
    auto listener = Listener::open();
    if (!listener) return 1;
    const int port = listener.value()->port();
    writeLock({port, accessToken});
    onEndSignal(removeLock);
    const std::string url = pageAddress(port);

    static Router routes = buildRoutes();
    std::thread([l = std::move(listener.value())] { serve(*l, routes); }).detach();

    writeStdout("DORVALA_URL " + url + "\n");

    openWindow(url, dataDir);

    if (getEnv("DV_NOUPDATE").empty()) std::thread([] { (void)doUpdate(); }).detach();

    runWatchdog(activeJobs);
    killChildTrees();
    removeLock();
    return 0;
}

}  // namespace dv
