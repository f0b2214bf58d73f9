#include "engine/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/text.h"

namespace dv {

double numberOrZero(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    double v = 0;
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return 0;
    return v;
}

double runningPercent(double p) {
    if (!(p > 0)) return 0;  // NaN too
    return std::min(p, 99.0);
}

std::string shownRate(std::string_view field) {
    std::string s = trimSpace(field);
    // yt-dlp's words for "no figure yet": "NA" for a field it does not have,
    // "Unknown B/s" and "Unknown" (speed, time left) before it can estimate,
    // "--:--:--" for more than 99 hours. The page shows nothing instead.
    std::string lower;
    for (char c : s) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "na" || lower == "n/a" || startsWith(lower, "unknown") || lower == "--:--:--" ||
        lower == "---b/s")
        return {};
    return s;
}

namespace {

bool isSubtitleExt(std::string_view ext) {
    for (std::string_view s : {"vtt", "srt", "ass", "ssa", "ttml", "dfxp", "srv1", "srv2", "srv3", "json3", "sbv", "lrc"})
        if (ext == s) return true;
    return false;
}

}  // namespace

ProgressParser::ProgressParser(const std::string& kind)
    : audio_(kind == "audio"), expectedFiles_(kind == "video" ? 2 : 1) {}

ProgressParser::Event ProgressParser::feed(std::string_view raw) {
    const std::string line = trimSpace(raw);
    if (startsWith(line, "DVP|")) return progress(line);
    if (startsWith(line, "DVF|")) {
        finalPath_ = line.substr(4);
        return {};
    }
    // "[info] ID: Downloading 1 format(s): 18" or "...: 137+140": how many
    // files this run fetches, before the first progress line. A "video"
    // choice that the site serves as one file would else stop at 50 %.
    if (startsWith(line, "[info] ")) {
        const size_t at = line.find(": Downloading ");
        const size_t list = line.find(" format(s): ", at == std::string::npos ? line.size() : at);
        if (at != std::string::npos && list != std::string::npos) {
            const std::string_view formats = std::string_view(line).substr(list + 12);
            if (!formats.empty() && formats.find(' ') == std::string_view::npos)
                expectedFiles_ = 1 + static_cast<int>(std::count(formats.begin(), formats.end(), '+'));
        }
        return {};
    }
    if (startsWith(line, "[Merger]") || startsWith(line, "[ExtractAudio]") || startsWith(line, "[VideoRemuxer]") ||
        startsWith(line, "[EmbedSubtitle]"))
        return {Event::Merging, 99, "", ""};
    return {};
}

ProgressParser::Event ProgressParser::progress(std::string_view line) {
    std::vector<std::string_view> f;
    for (size_t bar; (bar = line.find('|')) != std::string_view::npos; line.remove_prefix(bar + 1))
        f.push_back(line.substr(0, bar));
    f.push_back(line);
    if (f.size() < 6) return {};
    // A subtitle file comes before the media and is over in a moment; as a
    // file of its own it would make the count of files wrong.
    if (f.size() > 6 && isSubtitleExt(f[6])) return {};

    const double done = numberOrZero(f[1]);
    double total = numberOrZero(f[2]);
    if (total == 0) total = numberOrZero(f[3]);

    // The byte count only goes down when yt-dlp moves on to the next file.
    if (previousBytes_ > done) ++filesDone_;
    previousBytes_ = done;

    const double current = total > 0 ? done / total : 0;
    double fraction = current;
    if (!audio_) fraction = (filesDone_ + current) / std::max(expectedFiles_, filesDone_ + 1);

    return {Event::Progress, runningPercent(100 * fraction), shownRate(f[4]), shownRate(f[5])};
}

std::string finalPathFromFile(std::string_view text) {
    std::string path;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (startsWith(line, "DVF|")) path = line.substr(4);
    }
    return path;
}

}  // namespace dv
