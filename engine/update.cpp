#include "engine/update.h"

#include <chrono>

#include "engine/errors.h"
#include "engine/runner.h"
#include "platform/text.h"

namespace dv {

std::mutex updateMu;

namespace {
// A version query normally answers within a couple of seconds; a hung
// interpreter must not hold the page's first request forever.
constexpr auto versionLimit = std::chrono::seconds(30);
constexpr auto updateLimit = std::chrono::seconds(120);
}  // namespace

std::string ytVersion() {
    auto ctx = Context::withTimeout(Context::background(), versionLimit);
    RunResult r = runYT(ctx, {"--version"});
    ctx->cancel();
    if (r.runErr) return "?";
    return trimSpace(r.out);
}

UpdateResult doUpdate() {
    std::lock_guard lk(updateMu);
    UpdateResult u;
    u.before = ytVersion();
    auto ctx = Context::withTimeout(Context::background(), updateLimit);
    RunResult r = runYT(ctx, {"-U"});
    u.after = ytVersion();
    if (r.runErr) u.error = "تعذّر التحديث: " + lastLine(r.err);
    ctx->cancel();
    return u;
}

}  // namespace dv
