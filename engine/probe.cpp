#include "engine/probe.h"

#include <chrono>

#include "engine/errors.h"
#include "engine/runner.h"
#include "platform/text.h"

namespace dv {

namespace {
constexpr auto probeLimit = std::chrono::seconds(90);
}  // namespace

Result<ytInfo> probeLink(const ContextPtr& parent, const std::string& raw) {
    const std::string link = trimSpace(raw);
    if (!isWebLink(link)) return Error{"ده مش رابط. الصق رابط يبدأ بـ https://"};
    // Ends at the deadline or when the page goes away, whichever is first.
    ContextPtr ctx = Context::withTimeout(parent, probeLimit);
    RunResult r = runYT(ctx, {"-J", "--no-playlist", "--no-warnings", link});
    ctx->cancel();
    if (r.runErr || r.out.empty()) return Error{arErr(lastLine(r.err + "\ntimeout"))};
    auto info = decodeYtInfo(r.out);
    if (!info) return Error{"مقدرتش أقرأ بيانات الفيديو."};
    return std::move(*info);
}

}  // namespace dv
