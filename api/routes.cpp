#include "api/routes.h"

#include "api/desktop.h"
#include "api/engine.h"
#include "api/info.h"
#include "api/jobs.h"
#include "api/ping.h"
#include "api/session.h"
#include "api/update.h"
#include "engine/update.h"
#include "server/auth.h"
#include "server/pages.h"
#include "web/web_files.h"

namespace dv {

Router buildRoutes(const FolderSetting& folder, JobRegistry& jobs, SettingsHooks settings) {
    // Quick: from memory under short locks, run by the server's I/O thread.
    // Everything that waits for a child, a dialog or the disk is slow.
    constexpr auto quick = Router::Speed::Quick;
    Router r;
    r.handle("/", pageHandler(webFile), quick);
    // The three ways in for whoever has no token yet prove themselves otherwise.
    r.handle("/api/hello", helloHandler(), quick);
    r.handle("/api/handoff", handoffHandler(), quick);
    r.handle("/api/session", sessionHandler(), quick);
    r.handle("/api/ping", auth(pingHandler()), quick);
    r.handle("/api/init", auth(initHandler(folder.load, knownVersion)));
    r.handle("/api/engine", auth(engineHandler()), quick);
    r.handle("/api/info", auth(infoHandler()));
    r.handle("/api/download", auth(downloadHandler(jobs, {folder.load, folder.save, newToken})));
    r.handle("/api/downloadlist", auth(downloadListHandler(jobs, {folder.load, folder.save, newToken})));
    r.handle("/api/compress", auth(compressHandler(jobs, newToken)));
    r.handle("/api/job", auth(jobHandler(jobs)), quick);
    r.handle("/api/jobs", auth(jobsHandler(jobs)));
    r.handle("/api/cancel", auth(cancelHandler(jobs)));
    r.handle("/api/pause", auth(pauseHandler(jobs)));
    r.handle("/api/stop", auth(stopHandler(jobs)));
    r.handle("/api/resume", auth(resumeHandler(jobs)));
    r.handle("/api/retry", auth(retryHandler(jobs, newToken)));
    r.handle("/api/forget", auth(forgetHandler(jobs)));
    r.handle("/api/settings", auth(settingsHandler(std::move(settings))));
    r.handle("/api/pickfolder", auth(pickFolderHandler()));
    r.handle("/api/reveal", auth(revealHandler(jobs)));
    r.handle("/api/openfolder", auth(openFolderHandler(folder.load)));
    r.handle("/api/update", auth(updateHandler()));
    return r;
}

}  // namespace dv
