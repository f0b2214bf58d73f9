// The yt-dlp version query, the version the page shows, and the self-update.
#pragma once
#include <mutex>
#include <string>

namespace dv {

// Held by everything that may replace the yt-dlp file or record its version:
// the self-update, the bytecode preparation and the start-up version query,
// so that one of them never records a version another has just replaced.
// Never held together with another lock; the page's version question does
// not take it.
extern std::mutex updateMu;

struct UpdateResult {
    std::string before, after, error;
};

// Runs yt-dlp --version: the version it prints, or "?" when it cannot be run.
std::string ytVersion();

// The version the page shows: the last one learned by learnVersion or an
// update, "?" before the first. Answers at once; never runs yt-dlp.
std::string knownVersion();

// Asks yt-dlp for its version (under updateMu) and keeps the answer for
// knownVersion and in the engine folder's record.
void learnVersion();

// The start-up work on the engine, on a background thread: bytecode for a
// yt-dlp that lacks it, then learnVersion, then one doUpdate when update is
// true.
void startEngine(bool update);

UpdateResult doUpdate();

}  // namespace dv
