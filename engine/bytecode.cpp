#include "engine/bytecode.h"

#include <string>
#include <string_view>
#include <vector>

#include "engine/errors.h"
#include "engine/runner.h"
#include "engine/zipapp.h"
#include "platform/process.h"

extern "C" {
extern const char dv_blob_ytdlp_bytecode[];
extern const char dv_blob_ytdlp_bytecode_end[];
}

namespace dv {

namespace {

std::string_view script() {
    return {dv_blob_ytdlp_bytecode, static_cast<size_t>(dv_blob_ytdlp_bytecode_end - dv_blob_ytdlp_bytecode)};
}

}  // namespace

Status prepareBytecode(const ContextPtr& ctx) {
    const std::string ytdlp = engineExe("yt-dlp");
    std::vector<std::string> words = zipappInterpreter(ytdlp);
    if (words.empty()) return {};

    std::vector<std::string> args(words.begin() + 1, words.end());
    // Isolated (no user site, no PYTHON* variables) and without site: the
    // script needs the standard library alone.
    for (const char* a : {"-I", "-S", "-c"}) args.emplace_back(a);
    args.emplace_back(script());
    ProcessSpec spec = hiddenChild(words.front(), std::move(args));
    // The path travels in the environment: the child's command line then
    // never names yt-dlp, so nothing that looks for running yt-dlp
    // processes mistakes this one for it.
    spec.addEnv.emplace_back("DV_ZIPAPP", ytdlp);
    spec.err = Stdio::Pipe;
    auto p = startBound(ctx, spec);
    if (!p) return p.error();
    KillOnDone bind(ctx, *p.value());
    Collected c = collectAll(*p.value());
    if (auto e = exitError(c.exit, ctx)) return Error{e->text + ": " + lastLine(c.err)};
    return {};
}

}  // namespace dv
