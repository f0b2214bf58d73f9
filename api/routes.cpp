#include "api/routes.h"

#include "api/desktop.h"
#include "api/engine.h"
#include "api/info.h"
#include "api/jobs.h"
#include "api/ping.h"
#include "api/update.h"
#include "engine/update.h"
#include "server/auth.h"
#include "server/pages.h"
#include "server/web_files.h"

namespace dv {

Router buildRoutes(const FolderSetting& folder) {
    Router r;
    r.handle("/", pageHandler(webFile));
    r.handle("/api/ping", auth(pingHandler()));
    r.handle("/api/init", auth(initHandler(folder.load, ytVersion)));
    r.handle("/api/engine", auth(engineHandler()));
    r.handle("/api/info", auth(infoHandler()));
    r.handle("/api/download", auth(downloadHandler({folder.load, folder.save, newToken})));
    r.handle("/api/job", auth(jobHandler()));
    r.handle("/api/jobs", auth(jobsHandler()));
    r.handle("/api/cancel", auth(cancelHandler()));
    r.handle("/api/forget", auth(forgetHandler()));
    r.handle("/api/pickfolder", auth(pickFolderHandler()));
    r.handle("/api/reveal", auth(revealHandler()));
    r.handle("/api/update", auth(updateHandler()));
    return r;
}

}  // namespace dv
