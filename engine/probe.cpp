#include "engine/probe.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/errors.h"
#include "engine/link_intake.h"
#include "engine/media_list.h"
#include "engine/runner.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace dv {

namespace {

constexpr auto probeLimit = std::chrono::seconds(90);
// Each probe is a Python interpreter that compiles yt-dlp afresh: a handful
// at once keeps the machine usable; the page makes one at a time anyway.
constexpr int probesAtOnce = 3;
// The largest description read. One video is some tens of KiB, the flat
// listing of a long list about 2 KiB an entry; anything beyond would cost
// many times its size once parsed.
constexpr std::size_t probeOutCap = 16 * 1024 * 1024;

// A counting gate: at most probesAtOnce probes run, the others wait their
// turn. A wait also ends when its context ends (the page went away).
class ProbeGate {
public:
    // True with a place taken; false when ctx ended first.
    bool enter(const ContextPtr& ctx) {
        // Wakes the waiters when ctx ends; registered before the wait, and
        // taking the gate's lock, so that the wake-up cannot slip in between
        // a waiter's check and its sleep.
        const auto hook = ctx->onDone([this] {
            std::lock_guard lk(mu_);
            cv_.notify_all();
        });
        bool got = false;
        {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return free_ > 0 || ctx->done(); });
            if (!ctx->done()) {
                --free_;
                got = true;
            }
        }
        ctx->removeOnDone(hook);  // without the gate's lock: the hook takes it
        return got;
    }

    void leave() {
        std::lock_guard lk(mu_);
        ++free_;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int free_ = probesAtOnce;
};

ProbeGate& probeGate() {
    static ProbeGate g;
    return g;
}

}  // namespace

Result<ytInfo> probeLink(const ContextPtr& parent, const std::string& raw) {
    const std::optional<std::string> pasted = linkFromPaste(raw);
    if (!pasted) return Error{std::string(msg::notALink)};
    const std::string& link = *pasted;
    // The page went away while the probe waited in line: nobody reads this.
    if (!probeGate().enter(parent)) return Error{std::string(msg::analysisTimedOut)};
    // The limit runs from the probe's own start, not from the wait in line.
    // Ends at the deadline or when the page goes away, whichever is first.
    ContextPtr ctx = Context::withTimeout(parent, probeLimit);
    // "--no-playlist": a link to one video inside a list describes that
    // video. A link to the list itself (or a page of several videos) still
    // describes the list; "--flat-playlist" then lists its entries as the
    // site names them, without describing each video, so that a long list
    // takes about as long as one video.
    RunResult r = runYT(ctx, {"-J", "--flat-playlist", "--no-playlist", "--no-warnings", link}, probeOutCap);
    // The limit, not the page, ended the run.
    const bool timedOut = ctx->done() && !parent->done();
    ctx->cancel();
    probeGate().leave();
    if (r.outCut) return Error{std::string(msg::tooMuchData)};
    if (timedOut) return Error{.text = std::string(msg::analysisTimedOut), .details = lastLine(r.err)};
    if (r.runErr || r.out.empty()) return engineError(r.err, r.runErr ? r.runErr->text : "no output");
    auto info = decodeYtInfo(r.out);
    if (!info) return Error{std::string(msg::cannotReadInfo)};
    if (isListInfo(*info) && info->EntriesSeen == 0) return Error{std::string(msg::emptyList)};
    if (!isListInfo(*info) && buildOptions(*info).empty()) return Error{std::string(msg::noMedia)};
    return std::move(*info);
}

}  // namespace dv
