#include "engine/runner.h"

#include "platform/env.h"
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
    return s;
}

ProcessSpec ytdlpChild(std::vector<std::string> args) {
    ProcessSpec s = hiddenChild(engineExe("yt-dlp"), std::move(args));
    // Without a PATH a POSIX child would search the system's default path;
    // keep that behind the engine folder (a zipapp finds python3 there).
    std::string rest = getEnv("PATH");
    if (rest.empty() && !isWindows) rest = "/usr/bin:/bin";
    s.addEnv.emplace_back("PATH", rest.empty() ? engineFolder : engineFolder + (isWindows ? ";" : ":") + rest);
    return s;
}

Result<std::unique_ptr<Process>> startBound(const ContextPtr& ctx, const ProcessSpec& spec) {
    if (ctx && ctx->done()) return Error{ctx->err()};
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
    ProcessSpec spec = ytdlpChild(args);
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
