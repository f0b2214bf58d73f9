// The progress line protocol of one yt-dlp download run.
//
//   DVP|<downloaded>|<total>|<estimate>|<speed>|<eta>[|<ext>]
//                                                       progress of the current file; a
//                                                       subtitle file (by its ext) is skipped
//   DVF|<path>                                          the finished file, after post-processing
//   [info] <id>: Downloading <n> format(s): <a>[+<b>...]
//                                                       the number of files to come
//   [Merger] / [ExtractAudio] / [VideoRemuxer] / [EmbedSubtitle]
//                                                       post-processing has begun
//
// Every other line is ignored.
#pragma once
#include <string>
#include <string_view>

namespace dv {

// A decimal number, or 0 for anything else. "nan" and "inf" count as
// anything else: a non-finite percent could not be written as JSON.
double numberOrZero(std::string_view s);

// A percent as a running job shows it: from 0, and below 100, which is kept
// for "done" (yt-dlp may still merge or convert after the last byte).
double runningPercent(double p);

// A speed or time-left field as the page shows it: trimmed, and "" where
// yt-dlp has no figure ("NA", "Unknown B/s", "Unknown", "--:--:--").
std::string shownRate(std::string_view field);

class ProgressParser {
public:
    // A video is usually fetched as two files (picture, then sound) and
    // merged; everything else as one. yt-dlp's "[info] ... format(s)" line,
    // when it comes, says how many it really is.
    explicit ProgressParser(const std::string& kind);

    struct Event {
        enum Type { None, Progress, Merging } type = None;
        double percent = 0;
        std::string speed, eta;
    };

    // Takes one line of yt-dlp's standard output (trimmed here) and says what
    // the job should show now.
    Event feed(std::string_view line);

    // The path of the last "DVF|" line; empty before one came.
    const std::string& finalPath() const { return finalPath_; }

private:
    Event progress(std::string_view fields);

    bool audio_;
    int expectedFiles_;
    int filesDone_ = 0;
    double previousBytes_ = 0;
    std::string finalPath_;
};

// The final path from the "--print-to-file" file, whose every line is
// "DVF|<path>": the last such line wins; empty when there is none.
std::string finalPathFromFile(std::string_view fileText);

}  // namespace dv
