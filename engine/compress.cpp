#include "engine/compress.h"

#include <chrono>
#include <future>
#include <system_error>

#include "engine/compress_model.h"
#include "engine/linereader.h"
#include "engine/runner.h"
#include "platform/files.h"

namespace dv {

namespace {
constexpr size_t maxLine = 64 * 1024;
// ffmpeg reads a file's header in well under a second; a limit keeps a
// broken file from holding the job forever.
constexpr auto probeLimit = std::chrono::seconds(60);
}  // namespace

MediaFacts probeMedia(const std::string& path) {
    auto ctx = Context::withTimeout(Context::background(), probeLimit);
    ProcessSpec spec = hiddenChild(engineExe("ffmpeg"), durationProbeArgs(path));
    spec.err = Stdio::Pipe;
    auto p = Process::start(spec);
    if (!p) return {};
    Collected c;
    {
        KillOnDone bind(ctx, *p.value());
        c = collectAll(*p.value());
    }
    // Unbound first: ending the limit must not signal the group of a child
    // that is already reaped.
    ctx->cancel();
    return {parseDuration(c.err), describesVideo(c.err), describesAudio(c.err)};
}

Result<std::string> compress(const ContextPtr& ctx, const JobPtr& j, const std::string& input, std::int64_t level) {
    const std::string output = compressedPath(input);
    if (Status s = compressTo(ctx, j, input, output, level); !s) return s.error();
    (void)removeFile(input);
    return output;
}

Status compressTo(const ContextPtr& ctx, const JobPtr& j, const std::string& input, const std::string& output,
                  std::int64_t level) {
    auto lv = compressLevel(level);
    if (!lv) return Error{"unknown compression level " + std::to_string(level)};

    // The duration only turns ffmpeg's output time into a percent, so the
    // probe runs beside the encoding instead of ahead of it: the first
    // progress lines, half a second apart, wait for nothing.
    std::future<MediaFacts> probe;
    try {
        probe = std::async(std::launch::async, [input] { return probeMedia(input); });
    } catch (const std::system_error&) {
        probe = std::async(std::launch::deferred, [input] { return probeMedia(input); });
    }
    std::optional<MediaFacts> facts;  // not known yet
    auto knownDuration = [&] {
        if (!facts && probe.wait_for(std::chrono::seconds(0)) == std::future_status::ready) facts = probe.get();
        return facts ? facts->duration : 0.0;
    };

    ProcessSpec spec = hiddenChild(engineExe("ffmpeg"), compressArgs(input, output, *lv));
    spec.out = Stdio::Pipe;
    auto started = startBound(ctx, spec);
    if (!started) return started.error();
    Process& p = *started.value();
    KillOnDone bind(ctx, p);

    LineReader lines([&p](char* b, size_t n) { return p.readOut(b, n); }, maxLine);
    while (auto line = lines.next()) {
        if (auto pct = outTimePercent(*line, knownDuration())) j->set([&](JobStatus& s) { s.percent = *pct; });
    }
    if (lines.tooLong()) lines.drain();
    ExitInfo exit = p.wait();
    if (auto err = exitError(exit, ctx)) {
        (void)removeFile(output);
        if (ctx->done()) return *err;
        // Say why when the file is sound only (the probe is done by now, or
        // ends within its own limit).
        if (!facts) facts = probe.get();
        return facts->audio && !facts->video ? Error{"no video stream", ErrorKind::NoVideo} : *err;
    }
    return {};
}

}  // namespace dv
