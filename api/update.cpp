/*
 * Runs one yt-dlp self-update per request and answers its before, after and error as JSON.
 */
#include "api/update.h"

#include "engine/update.h"
#include "server/replies.h"

namespace dv {

Handler updateHandler() {
    return [](const Request&, Reply& rep) {
        UpdateResult u = doUpdate();
        jsonOut(rep, Json{{"before", u.before}, {"after", u.after}, {"error", u.error}});
    };
}

}  // namespace dv
