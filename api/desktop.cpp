#include "api/desktop.h"

#include "desktop/dialogs.h"
#include "server/replies.h"

namespace dv {

Handler pickFolderHandler() {
    return [](const Request& req, Reply& rep) { jsonOut(rep, Json{{"dir", pickFolder(req.query("cur"))}}); };
}

Handler revealHandler() {
    return [](const Request& req, Reply& rep) {
        reveal(req.query("path"), req.query("mode"));
        jsonOut(rep, Json{{"ok", true}});
    };
}

}  // namespace dv
