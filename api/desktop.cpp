#include "api/desktop.h"

#include "desktop/dialogs.h"
#include "engine/jobs.h"
#include "server/replies.h"

namespace dv {

Handler pickFolderHandler() {
    return [](const Request& req, Reply& rep) { jsonOut(rep, Json{{"dir", pickFolder(req.query("cur"))}}); };
}

Handler revealHandler() {
    return [](const Request& req, Reply& rep) {
        // Only a file that a job of this run finished is ever opened: the
        // page names the job, never a path, so a request cannot make the
        // shell open anything else.
        std::string file;
        if (JobPtr j = findJob(req.query("id"))) {
            jobStatus s = j->snapshot();
            if (s.State == JobState::Done) file = s.File;
        }
        if (file.empty()) {
            textError(rep, 404, "none");
            return;
        }
        reveal(file, req.query("mode"));
        jsonOut(rep, Json{{"ok", true}});
    };
}

}  // namespace dv
