#include "engine/compress_model.h"

#include <algorithm>
#include <regex>

#include "engine/progress.h"
#include "platform/text.h"

namespace dv {

std::optional<Level> compressLevel(std::int64_t level) {
    switch (level) {
    case 1: return Level{"26", "1080"};
    case 2: return Level{"30", "720"};
    case 3: return Level{"34", "480"};
    default: return std::nullopt;
    }
}

std::string compressedPath(const std::string& input) {
    size_t cut = input.size();
    for (size_t i = input.size(); i-- > 0;) {
        const char c = input[i];
        if (c == '/' || c == '\\') break;
        if (c == '.') {
            cut = i;
            break;
        }
    }
    return input.substr(0, cut) + " (مضغوط).mp4";
}

std::vector<std::string> compressArgs(const std::string& input, const std::string& output, const Level& l) {
    return {
        "-y",                                     // a copy left by an earlier try is overwritten
        "-hide_banner", "-loglevel", "error",
        "-i", input,
        "-vf", "scale=-2:'min(" + l.height + ",ih)'",  // never enlarges; width stays even for libx264
        "-c:v", "libx264", "-preset", "veryfast", "-crf", l.crf,
        "-c:a", "aac", "-b:a", "96k",
        "-movflags", "+faststart",               // index first, so players start before the end is read
        "-progress", "pipe:1", "-nostats",
        output,
    };
}

std::vector<std::string> durationProbeArgs(const std::string& input) { return {"-hide_banner", "-i", input}; }

double parseDuration(std::string_view text) {
    static const std::regex pattern(R"(Duration: (\d+):(\d+):(\d+\.?\d*))");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(text.begin(), text.end(), m, pattern)) return 0;
    auto group = [&m](int i) {
        return numberOrZero(std::string_view(&*m[i].first, static_cast<size_t>(m[i].length())));
    };
    return group(1) * 3600 + group(2) * 60 + group(3);
}

std::optional<double> outTimePercent(std::string_view line, double duration) {
    constexpr std::string_view key = "out_time_us=";
    if (!startsWith(line, key) || !(duration > 0)) return std::nullopt;
    const double us = numberOrZero(line.substr(key.size()));  // "N/A" before the first frame reads as 0
    return std::min(us / 1'000'000 / duration * 100, 99.0);
}

}  // namespace dv
