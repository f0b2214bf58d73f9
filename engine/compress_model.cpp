#include "engine/compress_model.h"

#include "engine/progress.h"
#include "platform/text.h"
#include "platform/messages.h"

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
    return input.substr(0, cut) + std::string(msg::compressedSuffix) + ".mp4";
}

std::vector<std::string> compressArgs(const std::string& input, const std::string& output, const Level& l) {
    return {
        "-y",                                     // a copy left by an earlier try is overwritten
        "-hide_banner", "-loglevel", "error",
        "-i", input,
        "-map", "0:V:0", "-map", "0:a:0?",        // "V": video that is no cover art
        "-map", "0:s?",                           // every subtitle stream the download embedded
        "-vf", "scale=-2:'min(" + l.height + ",ih)'",  // never enlarges; width stays even for libx264
        "-c:v", "libx264", "-preset", "veryfast", "-crf", l.crf,
        "-c:a", "aac", "-b:a", "96k",
        "-c:s", "mov_text",                       // the one text subtitle form an MP4 holds
        "-movflags", "+faststart",               // index first, so players start before the end is read
        "-progress", "pipe:1", "-nostats",
        output,
    };
}

std::vector<std::string> durationProbeArgs(const std::string& input) { return {"-hide_banner", "-i", input}; }

// The pattern "Duration: (\d+):(\d+):(\d+\.?\d*)", matched by hand: std::regex
// matches recursively, a stack frame or more per character, and a long run
// of digits in the description (from a metadata tag of the file, say) would
// overflow the stack.
double parseDuration(std::string_view text) {
    constexpr std::string_view key = "Duration: ";
    auto digitsEnd = [&text](size_t at) {
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at;
    };
    auto number = [&text](size_t begin, size_t end) { return numberOrZero(text.substr(begin, end - begin)); };
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        const size_t h = at + key.size(), hEnd = digitsEnd(h);
        if (hEnd == h || hEnd == text.size() || text[hEnd] != ':') continue;
        const size_t m = hEnd + 1, mEnd = digitsEnd(m);
        if (mEnd == m || mEnd == text.size() || text[mEnd] != ':') continue;
        const size_t s = mEnd + 1;
        size_t sEnd = digitsEnd(s);
        if (sEnd == s) continue;
        if (sEnd < text.size() && text[sEnd] == '.') sEnd = digitsEnd(sEnd + 1);
        return number(h, hEnd) * 3600 + number(m, mEnd) * 60 + number(s, sEnd);
    }
    return 0;
}

namespace {

// Whether a stream line of ffmpeg's description satisfies pred.
template <class Pred>
bool anyStreamLine(std::string_view text, Pred pred) {
    for (size_t at = text.find("Stream #"); at != std::string_view::npos; at = text.find("Stream #", at + 1)) {
        // Only where a line begins with it: a metadata tag may hold the words too.
        const size_t lineStart = text.find_last_not_of(' ', at - 1);
        if (at > 0 && lineStart != std::string_view::npos && text[lineStart] != '\n') continue;
        const size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (pred(line)) return true;
    }
    return false;
}

}  // namespace

bool describesVideo(std::string_view text) {
    return anyStreamLine(text, [](std::string_view line) {
        return line.find(": Video: ") != std::string_view::npos && line.find("(attached pic)") == std::string_view::npos;
    });
}

bool describesAudio(std::string_view text) {
    return anyStreamLine(text, [](std::string_view line) { return line.find(": Audio: ") != std::string_view::npos; });
}

std::optional<double> outTimePercent(std::string_view line, double duration) {
    constexpr std::string_view key = "out_time_us=";
    if (!startsWith(line, key) || !(duration > 0)) return std::nullopt;
    // "N/A" before the first frame reads as 0, and so does a negative time:
    // ffmpeg writes its "no timestamp yet" value (-9223372036854775807) in
    // its first blocks, most often on a busy machine.
    return runningPercent(numberOrZero(line.substr(key.size())) / 1'000'000 / duration * 100);
}

}  // namespace dv
