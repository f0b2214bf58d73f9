#include "engine/bytecode.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors.h"
#include "engine/runner.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

extern "C" {
extern const char dv_blob_ytdlp_bytecode[];
extern const char dv_blob_ytdlp_bytecode_end[];
}

namespace dv {

namespace {

std::string_view script() {
    return {dv_blob_ytdlp_bytecode, static_cast<size_t>(dv_blob_ytdlp_bytecode_end - dv_blob_ytdlp_bytecode)};
}

constexpr size_t maxShebang = 256;
// The end record of a zip sits in the last 22 bytes plus an archive comment
// of at most 64 KiB.
constexpr std::streamoff maxTail = 22 + 65535;

bool isPython(std::string_view word) {
    const size_t slash = word.find_last_of('/');
    return startsWith(slash == std::string_view::npos ? word : word.substr(slash + 1), "python");
}

// The interpreter command of a Python zip application ("#!" line, zip end
// record, a python among the words of the line), or nothing for any other
// file: a PyInstaller yt-dlp.exe, a script, a file that is not there.
std::vector<std::string> zipappInterpreter(const std::string& path) {
    std::ifstream in(fsPath(path), std::ios::binary);
    std::string head(maxShebang, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (!startsWith(head, "#!")) return {};

    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff tailSize = std::min(size, maxTail);
    std::string tail(static_cast<size_t>(std::max<std::streamoff>(tailSize, 0)), '\0');
    in.seekg(size - tailSize);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (!in || tail.find("PK\x05\x06") == std::string::npos) return {};

    std::string_view line(head);
    line = line.substr(2, std::min(line.find('\n'), line.size()) - 2);
    std::vector<std::string> words;
    bool python = false;
    for (size_t at = 0; at < line.size();) {
        const size_t end = line.find_first_of(" \t\r", at);
        std::string_view w = line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!w.empty()) {
            words.emplace_back(w);
            python = python || isPython(w);
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return python ? words : std::vector<std::string>{};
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
