#include "engine/record.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "engine/errors.h"
#include "engine/record_model.h"
#include "engine/runner.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace dv {

namespace {

// The engine's description of the chosen stream; one video is tens of KiB.
constexpr std::size_t resolveOutCap = 16 * 1024 * 1024;
// How often the list's seconds and size follow the file.
constexpr auto tick = std::chrono::milliseconds(500);
// A recorder that has not ended this long after "q" is stopped by force;
// its MPEG-TS file is readable up to the last packet written.
constexpr auto stopGrace = std::chrono::seconds(30);

std::int64_t sizeOf(const std::string& path) {
    auto st = statPath(path);
    return st ? static_cast<std::int64_t>(st.value().size) : 0;
}

Result<StreamTarget> resolve(const ContextPtr& ctx, const DlReq& r) {
    RunResult run = runYT(ctx, resolveArgs(r.url), resolveOutCap);
    if (ctx->done()) return Error{ctx->err()};
    if (run.outCut) return Error{std::string(msg::tooMuchData)};
    if (run.runErr) return engineError(run.err, run.runErr->text);
    auto t = decodeStreamTarget(run.out);
    if (!t) return Error{std::string(msg::cannotFindStream)};
    return std::move(*t);
}

// Runs the recorder until it ends, following the file for the list and
// asking it to end once the user stops the recording. The recorder's error
// text comes back.
Result<std::string> runRecorder(const JobPtr& j, const ContextPtr& ctx, const StreamTarget& t, const std::string& ts) {
    ProcessSpec spec = hiddenChild(engineExe("ffmpeg"), recordArgs(t, ts));
    spec.in = Stdio::Pipe;  // "q" ends it
    spec.err = Stdio::Pipe;
    auto started = startBound(ctx, spec);
    if (!started) return Error{std::string(msg::cannotStartEngine) + started.error().text};
    Process& p = *started.value();
    KillOnDone bind(ctx, p);
    ErrCollector errors(p);

    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    auto waiter = tryThread([&] {
        p.wait();
        std::lock_guard lk(mu);
        ended = true;
        cv.notify_all();
    });
    if (!waiter) {
        p.kill();
        p.wait();
        (void)errors.take();
        return Error{std::string(msg::busy)};
    }
    const auto begun = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> askedAt;
    for (;;) {
        {
            std::unique_lock lk(mu);
            if (cv.wait_for(lk, tick, [&] { return ended; })) break;
        }
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t bytes = sizeOf(ts);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - begun).count();
        bool stopping = false;
        j->set([&](JobStatus& s) {
            s.size = bytes;
            s.recorded = seconds;
            stopping = s.stopping;
        });
        if (stopping && !askedAt) {
            askedAt = now;
            (void)p.writeIn("q");  // a recorder that has just ended is found so at the next tick
        } else if (askedAt && now - *askedAt > stopGrace) {
            p.kill();
        }
    }
    waiter->join();
    return errors.take();
}

}  // namespace

Result<Recorded> record(const JobPtr& j, const ContextPtr& ctx, const DlReq& r, const std::string& dir) {
    auto target = resolve(ctx, r);
    if (!target) return target.error();
    const std::string ts = joinPath({dir, "recording.ts"});
    j->set([](JobStatus& s) {
        s.state = JobState::Recording;
        s.size = 0;
        s.recorded = 0;
    });
    auto errText = runRecorder(j, ctx, target.value(), ts);
    if (!errText) return errText.error();
    if (ctx->done()) return Error{ctx->err()};
    // The recorder's end, by "q", by the broadcast's end, or by a failure
    // of the connection, keeps what it wrote.
    if (sizeOf(ts) == 0) {
        Error e = engineError(errText.value(), "no recording");
        e.text = msg::nothingRecorded;
        return e;
    }
    j->set([](JobStatus& s) {
        s.state = JobState::Merging;
        s.percent = 99;
    });
    const std::string mp4 = joinPath({dir, "recording.mp4"});
    ProcessSpec remux = hiddenChild(engineExe("ffmpeg"), remuxArgs(ts, mp4));
    remux.err = Stdio::Pipe;
    remux.out = Stdio::Pipe;
    std::string path = ts;
    if (auto p = startBound(ctx, remux)) {
        KillOnDone bind(ctx, *p.value());
        Collected c = collectAll(*p.value(), 64 * 1024);
        if (ctx->done()) return Error{ctx->err()};
        // A stream MP4 cannot hold stays in the MPEG-TS file, which plays as well.
        if (!exitError(c.exit, ctx) && sizeOf(mp4) > 0) {
            path = mp4;
            (void)removeFile(ts);
        }
    }
    return Recorded{path, target.value().title};
}

}  // namespace dv
