#include "engine/probe.h"

#include <chrono>

#include "engine/errors.h"
#include "engine/probe_model.h"
#include "engine/runner.h"
#include "platform/text.h"
#include "server/replies.h"

namespace dv {

namespace {
constexpr auto probeLimit = std::chrono::seconds(90);

void replyError(Reply& rep, const std::string& message) { jsonOut(rep, Json{{"error", message}}); }
}  // namespace

Handler infoHandler() {
    return [](const Request& req, Reply& rep) {
        std::string link = trimSpace(req.query("url"));
        if (!startsWith(link, "http://") && !startsWith(link, "https://")) {
            replyError(rep, "ده مش رابط. الصق رابط يبدأ بـ https://");
            return;
        }
        // Ends at the deadline or when the page goes away, whichever is first.
        ContextPtr ctx = Context::withTimeout(req.context(), probeLimit);
        RunResult r = runYT(ctx, {"-J", "--no-playlist", "--no-warnings", link});
        ctx->cancel();
        if (r.runErr || r.out.empty()) {
            replyError(rep, arErr(lastLine(r.err + "\ntimeout")));
            return;
        }
        auto info = decodeYtInfo(r.out);
        if (!info) {
            replyError(rep, "مقدرتش أقرأ بيانات الفيديو.");
            return;
        }
        jsonOut(rep, infoReply(*info));
    };
}

}  // namespace dv
