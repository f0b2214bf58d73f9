#include "engine/runner.h"

#include <chrono>
#include <filesystem>
#include <mutex>

#include "engine/readiness.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace dv {

std::string engineFolder;
std::string runFolder;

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

ProcessSpec ytdlpChild(std::vector<std::string> args) {
    ProcessSpec s = hiddenChild(engineExe("yt-dlp"), std::move(args));
    // Without a PATH a POSIX child would search the system's default path;
    // keep that behind the engine folder (a zipapp finds python3 there).
    std::string rest = getEnv("PATH");
    if (rest.empty() && !isWindows) rest = "/usr/bin:/bin";
    s.addEnv.emplace_back("PATH", rest.empty() ? engineFolder : engineFolder + (isWindows ? ";" : ":") + rest);
    return s;
}

std::optional<EngineStamp> stampOf(const std::string& exe) {
    auto st = statPath(exe);
    if (!st || st.value().isDir) return std::nullopt;
    return EngineStamp{st.value().size, st.value().modified};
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

namespace {

RunResult collected(const ContextPtr& ctx, ProcessSpec spec, std::size_t maxOut = SIZE_MAX) {
    RunResult r;
    spec.out = Stdio::Pipe;
    spec.err = Stdio::Pipe;
    auto p = startBound(ctx, spec);
    if (!p) {
        r.runErr = p.error();
        return r;
    }
    KillOnDone bind(ctx, *p.value());
    Collected c = collectAll(*p.value(), maxOut);
    r.out = std::move(c.out);
    r.outCut = c.outCut;
    r.err = std::move(c.err);
    r.runErr = exitError(c.exit, ctx);
    return r;
}

// Plugins load from the user's yt-dlp folders; only newer engines can be
// told not to. The engine's own help says whether it knows how: read once
// per engine file, so that it costs one extra run after start-up and after
// an update, never one per request. Callers that come while it is read wait
// for the one answer.
bool knowsNoPluginDirs() {
    static std::mutex mu;
    static std::optional<EngineStamp> readFor;
    static bool knows = false;

    const std::string exe = engineExe("yt-dlp");
    std::lock_guard lk(mu);
    auto stamp = stampOf(exe);
    if (!stamp) return false;  // no engine: the run itself will fail
    if (readFor == stamp) return knows;
    auto ctx = Context::withTimeout(Context::background(), std::chrono::seconds(30));
    RunResult r = collected(ctx, ytdlpChild({"--ignore-config", "--help"}));
    ctx->cancel();
    knows = !r.runErr && helpListsOption(r.out, "--no-plugin-dirs");
    readFor = stamp;
    return knows;
}

bool optionChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool helpListsOption(std::string_view help, std::string_view option) {
    if (option.empty()) return false;
    for (size_t at = help.find(option); at != std::string_view::npos; at = help.find(option, at + 1)) {
        const size_t end = at + option.size();
        const bool startsWord = at == 0 || !optionChar(help[at - 1]);
        const bool endsWord = end == help.size() || !optionChar(help[end]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

ProcessSpec ytChild(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--ignore-config"};
    if (knowsNoPluginDirs()) all.push_back("--no-plugin-dirs");
    all.insert(all.end(), args.begin(), args.end());
    return ytdlpChild(std::move(all));
}

RunResult runYT(const ContextPtr& ctx, const std::vector<std::string>& args, std::size_t maxOut) {
    if (ctx && ctx->done()) return RunResult{{}, {}, Error{ctx->err()}, false};
    return collected(ctx, ytChild(args), maxOut);
}

}  // namespace dv
