#include "engine/runner.h"

#include "engine/readiness.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace dv {

std::string engineFolder;

std::string engineExe(const std::string& base) {
    return joinPath({engineFolder, isWindows ? base + ".exe" : base});
}

ProcessSpec hiddenChild(std::string exe, std::vector<std::string> args) {
    ProcessSpec s;
    s.exe = std::move(exe);
    s.args = std::move(args);
    s.hidden = true;
    s.killTree = true;
    // yt-dlp.exe is Python: into a pipe it writes the ANSI code page (1256
    // on an Arabic Windows) and drops every character outside it, unless
    // told otherwise. Everything read from the engine is UTF-8. Harmless to
    // ffmpeg.
    s.addEnv = {{"PYTHONIOENCODING", "utf-8"}};
    // A killed one-file yt-dlp.exe leaves its unpacked Python behind in its
    // temporary folder; one of its own goes whole when it ends.
    s.ownTemp = true;
    return s;
}

Result<std::unique_ptr<Process>> startBound(const ContextPtr& ctx, const ProcessSpec& spec) {
    if (ctx && ctx->done()) return Error{ctx->err()};
    // On a first start the engine may still be being extracted.
    if (Status ready = waitForEngine(ctx); !ready) return ready.error();
    return Process::start(spec);
}

std::optional<Error> exitError(const ExitInfo& e, const ContextPtr& ctx) {
    // A child killed because its context ended reports the context's reason.
    if (ctx && ctx->done() && (e.signaled || e.code != 0)) return Error{ctx->err()};
    if (e.signaled) return Error{"signal: killed"};
    if (e.code != 0) return Error{"exit status " + std::to_string(e.code)};
    return std::nullopt;
}

RunResult runYT(const ContextPtr& ctx, const std::vector<std::string>& args) {
    RunResult r;
    ProcessSpec spec = hiddenChild(engineExe("yt-dlp"), args);
    spec.out = Stdio::Pipe;
    spec.err = Stdio::Pipe;
    auto p = startBound(ctx, spec);
    if (!p) {
        r.runErr = p.error();
        return r;
    }
    KillOnDone bind(ctx, *p.value());
    Collected c = collectAll(*p.value());
    r.out = std::move(c.out);
    r.err = std::move(c.err);
    r.runErr = exitError(c.exit, ctx);
    return r;
}

}  // namespace dv
