// yt-dlp's standard output during a download: the progress line protocol,
// and the final-path file.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/progress.h"
#include "fuzz_check.h"

namespace {

// True only for a non-empty string whose first or last byte is one of the six C whitespace bytes,
// so an empty speed or ETA passes the trimming check.
bool edgeSpace(const std::string& s) {
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    return !s.empty() && (sp(s.front()) || sp(s.back()));
}

// The "--print-to-file" rule worked out again: the last line that begins
// with "DVF|", a "\r" before its line feed dropped.
std::string lastFinalPath(std::string_view text) {
    std::string path;
    size_t begin = 0;
    // A last line with no line feed still counts, and a trailing line feed adds no empty line
    // because the loop stops once begin reaches the end. Each later "DVF|" line overwrites the
    // path, and a bare "DVF|" yields an empty one.
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() >= 4 && line.substr(0, 4) == "DVF|") path = std::string(line.substr(4));
        begin = end + 1;
    }
    return path;
}

// None events carry nothing to check; only Progress and Merging have fields pinned down.
void checkEvent(const dv::ProgressParser::Event& e) {
    using E = dv::ProgressParser::Event;
    switch (e.type) {
    case E::Progress:
        // The percent goes into the job's JSON and must stay below "done".
        FUZZ_CHECK(std::isfinite(e.percent));
        FUZZ_CHECK(e.percent >= 0 && e.percent <= 99);
        FUZZ_CHECK(!edgeSpace(e.speed) && !edgeSpace(e.eta));
        FUZZ_CHECK(e.speed.find('|') == std::string::npos && e.eta.find('|') == std::string::npos);
        break;
    case E::Merging:
        // Merging reports a fixed 99 with no speed or ETA.
        FUZZ_CHECK(e.percent == 99);
        FUZZ_CHECK(e.speed.empty() && e.eta.empty());
        break;
    case E::None: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    std::vector<std::string_view> lines;
    // The "<=" makes a trailing line feed produce a final empty line, and empty input produce one
    // empty line: "a\n" gives "a" and "".
    for (size_t begin = 0; begin <= in.size();) {
        size_t end = in.find('\n', begin);
        if (end == std::string_view::npos) end = in.size();
        lines.push_back(in.substr(begin, end - begin));
        begin = end + 1;
    }

    for (const char* kind : {"video", "audio", "best"}) {
        // Each kind gets a parser of its own, built inside the loop, so state such as the final
        // path never carries from one kind to the next.
        dv::ProgressParser p(kind);
        for (std::string_view line : lines) {
            checkEvent(p.feed(line));
            // The final path is checked after every line fed, not only at the end.
            const std::string& path = p.finalPath();
            FUZZ_CHECK(path.find('\n') == std::string::npos);
        }
    }

    FUZZ_CHECK(dv::finalPathFromFile(in) == lastFinalPath(in));

    for (std::string_view line : lines) {
        const double v = dv::numberOrZero(line);
        FUZZ_CHECK(std::isfinite(v));
    }
    return 0;
}
