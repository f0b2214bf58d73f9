#include "api/desktop.h"

#include "desktop/dialogs.h"
#include "engine/final_file.h"
#include "engine/jobs.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "server/replies.h"

namespace dv {

Handler pickFolderHandler() {
    return [](const Request& req, Reply& rep) { jsonOut(rep, Json{{"dir", pickFolder(req.query("cur"))}}); };
}

Handler revealHandler(const JobRegistry& registry) {
    return [&registry](const Request& req, Reply& rep) {
        // Only a file that one of our jobs finished is ever opened: the page
        // names the job, never a path, so a request cannot make the shell
        // open anything else. A job cancelled during its compression counts:
        // its download was finished and kept. Jobs of earlier runs come from
        // the history in our own data folder; their file must still be a
        // media file.
        std::string file;
        if (auto r = registry.findRecord(req.query("id"));
            r && (r->status.state == JobState::Done || (r->status.state == JobState::Canceled && r->status.kept)) &&
            isMediaFile(r->status.file))
            file = r->status.file;
        if (file.empty()) {
            textError(rep, 404, "none");
            return;
        }
        // Moved or deleted since: the page says so rather than nothing happening.
        if (!statPath(file).ok()) {
            jsonOut(rep, Json{{"error", msg::fileMoved}});
            return;
        }
        const std::string mode = req.query("mode");
        if (!reveal(file, mode)) {
            jsonOut(rep, Json{{"error", mode == "file" ? msg::cannotOpenFile : msg::cannotOpenFolder}});
            return;
        }
        jsonOut(rep, Json{{"ok", true}});
    };
}

Handler openFolderHandler(std::function<std::string()> loadFolder) {
    return [loadFolder = std::move(loadFolder)](const Request&, Reply& rep) {
        const std::string dir = loadFolder();
        auto st = statPath(dir);
        if (dir.empty() || !st || !st.value().isDir) {
            jsonOut(rep, Json{{"error", msg::folderMissing}});
            return;
        }
        if (!openFolder(dir)) {
            jsonOut(rep, Json{{"error", msg::folderNotOpened}});
            return;
        }
        jsonOut(rep, Json{{"ok", true}});
    };
}

}  // namespace dv
