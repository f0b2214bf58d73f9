#include "engine/update.h"

#include <chrono>

#include "engine/bytecode.h"
#include "engine/errors.h"
#include "engine/runner.h"
#include "engine/warm_run.h"
#include "engine/ytdlp_record.h"
#include "platform/locked.h"
#include "platform/text.h"

namespace dv {

std::mutex updateMu;

namespace {
// A version query normally answers within a couple of seconds; a hung
// interpreter must not hold the start-up thread (and with it any update)
// forever.
constexpr auto versionLimit = std::chrono::seconds(30);
constexpr auto updateLimit = std::chrono::seconds(120);
// Compiling all of yt-dlp takes a few seconds of CPU; a busy machine may
// need many times that.
constexpr auto bytecodeLimit = std::chrono::seconds(300);

Locked<std::string>& versionCache() {
    static Locked<std::string> v{std::string("?")};
    return v;
}

// Keeps a version for the page and the next start. Called under updateMu.
void keepVersion(const std::string& v) {
    if (v == "?" || v.empty()) return;
    versionCache().with([&](std::string& s) { s = v; });
    if (readYtdlpRecord(engineFolder) != v) (void)writeYtdlpRecord(engineFolder, v);
}

void prepareBytecodeLocked() {
    // A rewrite replaces the file by a new one (".part" and a rename): the
    // waiting analysis run keeps the old one and its stamp no longer
    // matches, so it is not used.
    auto ctx = Context::withTimeout(Context::background(), bytecodeLimit);
    // A failure costs speed only: yt-dlp then compiles its sources as before.
    (void)prepareBytecode(ctx);
    ctx->cancel();
}

}  // namespace

std::string ytVersion() {
    auto ctx = Context::withTimeout(Context::background(), versionLimit);
    RunResult r = runYT(ctx, {"--version"});
    ctx->cancel();
    if (r.runErr) return "?";
    return trimSpace(r.out);
}

std::string knownVersion() { return versionCache().copy(); }

void learnVersion() {
    std::lock_guard lk(updateMu);
    keepVersion(ytVersion());
}

void startEngine(bool update) {
    // Bytecode first: the version query then runs at full speed, and a
    // known version means that the start-up's own engine work is over.
    {
        std::lock_guard lk(updateMu);
        prepareBytecodeLocked();
    }
    learnVersion();
    if (update) (void)doUpdate();
}

UpdateResult doUpdate() {
    std::lock_guard lk(updateMu);
    UpdateResult u;
    u.before = ytVersion();
    // The waiting analysis run keeps the old file open (on Windows it could
    // not be replaced under it) and would answer with the old engine.
    endWarmRun();
    auto ctx = Context::withTimeout(Context::background(), updateLimit);
    RunResult r = runYT(ctx, {"-U"});
    const bool timedOut = ctx->done();
    ctx->cancel();
    // A new yt-dlp arrives without bytecode; give it some before the version
    // query below, which then already runs at full speed.
    if (!r.runErr) prepareBytecodeLocked();
    u.after = ytVersion();
    keepVersion(u.after);
    if (r.runErr) u.error = updateErr(r.err, timedOut);
    return u;
}

}  // namespace dv
