// Running the engine programs: where they live, how background children are
// started, and one collected run of yt-dlp bound to a context.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/process.h"
#include "platform/result.h"

namespace dv {

// Set once at start-up, before any other thread exists.
extern std::string engineFolder;
// A folder only this user can reach, for the run's own files (the final-path
// file of a download); set once at start-up like engineFolder, made (owner
// only) when a download first needs it.
extern std::string runFolder;

// Full path of an engine program ("yt-dlp" or "ffmpeg") in the engine folder.
std::string engineExe(const std::string& base);

// A child under the hidden child-process rule, bound to nothing yet.
ProcessSpec hiddenChild(std::string exe, std::vector<std::string> args);

// A yt-dlp child: engineExe("yt-dlp") with args under the hidden
// child-process rule, the engine folder first on its search path (PATH).
// yt-dlp looks there for the JavaScript runtime (deno) that some sites
// need; the environment works with every yt-dlp version, where an option
// would be refused by an older one.
ProcessSpec ytdlpChild(std::vector<std::string> args);

// What identifies one engine file: a self-update replaces it by a newer one
// that may know more options.
struct EngineStamp {
    std::uint64_t size = 0;
    std::int64_t written = 0;  // in the system's own units
    bool operator==(const EngineStamp&) const = default;
};

// The stamp of the file as it is now; nullopt when it cannot be read.
std::optional<EngineStamp> stampOf(const std::string& exe);

struct RunResult {
    std::string out;
    std::string err;
    std::optional<Error> runErr;   // start failure, non-zero exit, or the context's end
    bool outCut = false;           // standard output went beyond the run's limit
};

// Starts a background child bound to ctx: not started when ctx has ended,
// killed (with everything it started) when ctx ends while it runs.
Result<std::unique_ptr<Process>> startBound(const ContextPtr& ctx, const ProcessSpec& spec);

// yt-dlp under the hidden child-process rule, its arguments behind the ones
// every run begins with: "--ignore-config", so that no configuration file in
// the download folder, the user's folders or beside the engine is obeyed,
// then "--no-plugin-dirs" when this engine knows it.
ProcessSpec ytChild(const std::vector<std::string>& args);

// Whether a yt-dlp help text lists the option (as an option of its own, not
// as the beginning of a longer one).
bool helpListsOption(std::string_view help, std::string_view option);

// Runs yt-dlp once with both streams collected in memory, standard output
// up to maxOut bytes (see collectAll).
RunResult runYT(const ContextPtr& ctx, const std::vector<std::string>& args, std::size_t maxOut = SIZE_MAX);

// Describes how a finished child ended, as a run error (nullopt on success).
std::optional<Error> exitError(const ExitInfo& e, const ContextPtr& ctx);

}  // namespace dv
