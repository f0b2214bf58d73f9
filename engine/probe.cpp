#include "engine/probe.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/errors.h"
#include "engine/link_intake.h"
#include "engine/live_check.h"
#include "engine/media_list.h"
#include "engine/runner.h"
#include "engine/warm_run.h"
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

// What every analysis runs with, the link aside. "--no-playlist": a link to
// one video inside a list describes that video. A link to the list itself
// (or a page of several videos) still describes the list; "--flat-playlist"
// then lists its entries as the site names them, without describing each
// video, so that a long list takes about as long as one video.
const std::vector<std::string>& probeArgs() {
    static const std::vector<std::string> args = {"-J", "--flat-playlist", "--no-playlist", "--no-warnings"};
    return args;
}

// The line yt-dlp writes to standard error when it starts reading links
// from standard input; not the run's own message.
constexpr std::string_view stdinNotice = "Reading URLs from STDIN";

// A link goes to a waiting run as one line of its batch input. yt-dlp cuts a
// line at white space followed by "#" and skips one that begins with "#",
// ";" or "]", so only a link without white space or control characters is
// handed over that way (isWebLink has ruled out the rest).
bool fitsOneLine(std::string_view link) {
    for (unsigned char c : link)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

// Hands the link to the waiting analysis run when there is a fitting one;
// nullopt when a fresh run is needed: none waits, or the one that waited
// never took the link.
//
// Whether it took it is read from its input pipe, not from how it ended:
// yt-dlp reads its batch input to the end before it looks at a link, so a
// run that ended with bytes of the link still in the pipe (killed or
// crashed while it waited, or as the link was written) never began on it,
// and a fresh run answers. One that read the link answers for it, however
// it ended: a link that fails fails once, not twice.
std::optional<RunResult> runWarm(const ContextPtr& ctx, const std::string& link) {
    // The link and its newline must fit the pipe even with nobody reading.
    if (!fitsOneLine(link) || link.size() >= inPipeRoom) return std::nullopt;
    std::unique_ptr<Process> p = takeWarmRun(probeArgs());
    if (!p) return std::nullopt;
    if (!p->writeIn(link + "\n")) return std::nullopt;
    p->closeIn();
    RunResult r;
    KillOnDone bind(ctx, *p);
    Collected c = collectAll(*p, probeOutCap);
    if (!ctx->done()) {
        const Result<size_t> unread = p->unreadIn();
        if (unread && unread.value() > 0) return std::nullopt;
    }
    r.out = std::move(c.out);
    r.outCut = c.outCut;
    r.err = std::move(c.err);
    if (r.err.starts_with(stdinNotice)) {
        const size_t eol = r.err.find('\n');
        r.err.erase(0, eol == std::string::npos ? r.err.size() : eol + 1);
    }
    r.runErr = exitError(c.exit, ctx);
    return r;
}

}  // namespace

Result<YtInfo> probeLink(const ContextPtr& parent, const std::string& raw) {
    const std::optional<std::string> pasted = linkFromPaste(raw);
    if (!pasted) return Error{std::string(msg::notALink)};
    const std::string& link = *pasted;
    // The page went away while the probe waited in line: nobody reads this.
    if (!probeGate().enter(parent)) return Error{std::string(msg::analysisTimedOut)};
    // The limit runs from the probe's own start, not from the wait in line.
    // Ends at the deadline or when the page goes away, whichever is first.
    ContextPtr ctx = Context::withTimeout(parent, probeLimit);
    std::optional<RunResult> warm = runWarm(ctx, link);
    RunResult r;
    if (warm) {
        r = std::move(*warm);
    } else {
        std::vector<std::string> args = probeArgs();
        args.push_back(link);
        r = runYT(ctx, args, probeOutCap);
    }
    // The limit, not the page, ended the run.
    const bool timedOut = ctx->done() && !parent->done();
    ctx->cancel();
    probeGate().leave();
    // The next analysis finds one waiting again.
    prewarmProbe();
    if (r.outCut) return Error{std::string(msg::tooMuchData)};
    if (timedOut) return Error{.text = std::string(msg::analysisTimedOut), .details = lastLine(r.err)};
    if (r.runErr || r.out.empty()) return engineError(r.err, r.runErr ? r.runErr->text : "no output");
    auto info = decodeYtInfo(r.out);
    if (!info) return Error{std::string(msg::cannotReadInfo)};
    if (isListInfo(*info) && info->entriesSeen == 0) return Error{std::string(msg::emptyList)};
    if (!isListInfo(*info) && buildOptions(*info).empty()) return Error{std::string(msg::noMedia)};
    // The engine marks a bare HLS playlist that still grows as nothing
    // special: the playlist itself says so. Where a site's reader has said
    // either way, its word stands and nothing more is fetched.
    if (!isListInfo(*info) && !info->liveKnown) info->live = hlsIsLive(parent, *info);
    return std::move(*info);
}

void prewarmProbe() { startWarmRun(probeArgs()); }

}  // namespace dv
