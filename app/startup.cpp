#include "app/startup.h"

#include <chrono>
#include <memory>
#include <thread>

#include "api/ping.h"
#include "api/routes.h"
#include "api/session.h"
#include "app/dirs.h"
#include "app/engine_start.h"
#include "app/lockfile.h"
#include "app/signals.h"
#include "app/watchdog.h"
#include "desktop/browser.h"
#include "desktop/dialogs.h"
#include "engine/jobs.h"
#include "engine/staging.h"
#include "engine/update.h"
#include "engine/warm_run.h"
#include "engine/runner.h"
#include "platform/child_temp.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/messages.h"
#include "platform/notify.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "server/auth.h"
#include "server/serve.h"

namespace dv {

namespace {

// How long a start waits for the instance that holds the lock to serve:
// it writes lock.json as soon as it listens, before any slow step.
constexpr auto instanceWait = std::chrono::seconds(30);
constexpr auto engineWorkDelay = std::chrono::milliseconds(500);

std::string pageAddress(std::int64_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// The app window again, after it was closed: raised when one is open after
// all, else opened with a fresh code.
void showWindowAgain(const std::string& url) {
    const bool pageOpen = pageAlive(pingState().copy(), std::chrono::steady_clock::now());
    showWindowOn(url + "#c=" + windowCodes().issue(), dataDir, pageOpen);
}

// Hands the user over to an instance that already serves; true when done.
bool handOff() {
    auto text = readFile(lockPath());
    if (!text) return false;
    auto lock = decodeLock(text.value());
    if (!lock) return false;
    auto reply = handOffCode(lock->port, lock->token);
    if (!reply) return false;
    // The open app window comes to the front; only without one does a new
    // one open, with a fresh code of its own.
    showWindowOn(pageAddress(lock->port) + "#c=" + reply->code, dataDir, reply->pageOpen);
    return true;
}

// The settings the engine acts on.
void applySettings(const Settings& s) {
    jobRegistry().setAtOnce(s.atOnce);
    jobRegistry().setSpeedLimit(s.speedLimit);
}

}  // namespace

int runProgram() {
    // Before anything is served: the many connections the server may hold
    // need the hard descriptor limit, not the usual soft 1,024.
    (void)raiseDescriptorLimit();
    watchEndSignals();
    (void)pingState();  // the ping clock starts with the program
    if (const std::string unusable = initDirs(); !unusable.empty()) {
        writeStderr(unusable + "\n");
        msgBox(unusable);
        return 1;
    }

    // One instance serves; a start that finds it busy (a twin started at
    // the same moment, or one still coming up) waits for its lock.json and
    // hands the user over to it.
    static InstanceLock instance;
    if (instance.tryTake(dataDir) == InstanceLock::Outcome::Busy) {
        const auto until = std::chrono::steady_clock::now() + instanceWait;
        for (;;) {
            if (handOff()) return 0;
            // The holder ended without serving: the lock is free for us.
            if (instance.tryTake(dataDir) != InstanceLock::Outcome::Busy) break;
            if (std::chrono::steady_clock::now() >= until) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } else if (handOff()) {
        // An instance of an older build, which takes no lock.
        return 0;
    }

    // Extracted once the page is up (below), so that a first start shows
    // the window at once rather than after seconds of nothing.
    engineStarting();

    jobRegistry().open(joinPath({dataDir, "history.json"}));
    applySettings(loadSettings());

    accessToken = newToken();
    // The port of the last run when it is free, so that the page keeps its
    // origin, and with it its storage and permissions.
    const int lastPort = loadPort();
    auto listener = Listener::open(lastPort);
    if (!listener) return 1;
    const int port = listener.value()->port();

    writeLock({port, accessToken});
    onEndSignal(removeLock);
    const std::string url = pageAddress(port);

    static Router routes = buildRoutes({loadCfg, saveCfg}, jobRegistry(), {loadSettings, [](const Settings& s) {
                                        Status saved = saveSettings(s);
                                        if (saved) applySettings(s);
                                        return saved;
                                    }});
    std::shared_ptr<Listener> l = std::move(listener.value());
    if (!runDetached([l] { serve(*l, routes); })) {
        removeLock();
        return 1;
    }

    // The window gets in with a one-time code, not the token: the address
    // sits in the browser's command line, where other programs can read it.
    openWindow(url + "#c=" + windowCodes().issue(), dataDir);

    // The start-up line says that the program serves with its engine in
    // place: it follows the extraction. A failed one ends the program. Then
    // the engine's version for the page, its bytecode and the update, off
    // the start-up path. Without a thread to spare the page shows "?" and
    // the update waits for the user's button.
    const bool update = getEnv("DV_NOUPDATE").empty();
    prepareEngineInBackground(
        [url, update, port, lastPort] {
            // Remembered once the program serves with its engine.
            if (port != lastPort) savePort(port);
            writeStdout("DORVALA_URL " + url + "\n");
            (void)runDetached([update] {
                // The page's first requests come right after the start-up
                // line; the engine work (a Python start, and the reaper's
                // with the first child) would compete with them for the CPU.
                std::this_thread::sleep_for(engineWorkDelay);
                // What killed runs left in the saved folder, except the
                // staging folders of jobs that can resume (or run already),
                // and what killed instances left in the system's temporary
                // folder: neither thread nor folder listing before the first
                // answer.
                sweepStaging(loadCfg(), [](const std::string& id) { return jobRegistry().keepsStaging(id); });
                (void)sweepDeadChildTemps();
                startEngine(update);
            });
        },
        removeLock);

    // Downloads that ran on after the window was closed end with a word on
    // the desktop, since nothing else shows it.
    // A click on it (on Windows) brings the window back, with the list.
    runWatchdog([] { return jobRegistry().anyActive(); }, endWarmRun, [url] {
        auto shown = showNotification(std::string(msg::downloadsEndedTitle), std::string(msg::downloadsEndedText),
                                      [url] { showWindowAgain(url); });
        if (!shown) writeStderr("no desktop notification: " + shown.error().text + "\n");
    });
    endNotifications();
    killChildTrees();
    removeAllChildTemps();
    removeLock();
    return 0;
}

}  // namespace dv
