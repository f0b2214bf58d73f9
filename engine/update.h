// The yt-dlp version query and its self-update.
#pragma once
#include <mutex>
#include <string>


namespace dv {

extern std::mutex updateMu;

struct UpdateResult {
    std::string before, after, error;
};

// The version yt-dlp prints, or "?" when it cannot be run.
std::string ytVersion();
UpdateResult doUpdate();

}  // namespace dv
