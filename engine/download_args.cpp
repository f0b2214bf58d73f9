#include "engine/download_args.h"

#include "platform/paths.h"

namespace dv {

namespace {

// yt-dlp expands the file name of "--print-to-file" as an output template, so
// a literal "%" must be written "%%".
std::string templateLiteral(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace

const char* const bidiControls = R"([\u200e\u200f\u061c\u202a-\u202e\u2066-\u2069])";

std::vector<std::string> choiceItems(const std::string& kind, const std::string& value) {
    if (kind == "audio") {
        if (value == "mp3") return {"-f", "ba/b", "-x", "--audio-format", "mp3", "--audio-quality", "192K"};
        return {"-f", "ba[ext=m4a]/ba/b", "-x", "--audio-format", "m4a"};
    }
    if (value == "best") return {"-f", "bv*+ba/b", "--merge-output-format", "mp4"};
    // The height cap of the choice; "-S" then prefers H.264 video and AAC
    // sound, which merge into an MP4 that plays everywhere.
    return {"-f",
            "bv*[height<=" + value + "]+ba/b[height<=" + value + "]/b",
            "-S",
            "res,vcodec:h264,acodec:m4a",
            "--merge-output-format",
            "mp4"};
}

std::vector<std::string> itemItems(std::int64_t item) {
    if (item > 0) return {"--yes-playlist", "--playlist-items", std::to_string(item)};
    return {"--no-playlist"};
}

std::vector<std::string> subtitleItems(const std::string& kind, const std::string& sub, bool autoSub) {
    if (kind != "video" || sub.empty()) return {};
    std::vector<std::string> out;
    if (autoSub) out.push_back("--write-auto-subs");
    for (const char* a : {"--sub-langs", sub.c_str(), "--embed-subs"}) out.push_back(a);
    return out;
}

std::string windowsExpansionLiteral(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 8);
    bool quoted = false;
    for (char c : path) {
        out += c;
        if (c == '\'') quoted = !quoted;
        else if (!quoted && (c == '%' || c == '$')) out += c;
    }
    return out;
}

EngineHome engineHomeFor(bool windows, const std::string& staging) {
    if (windows && utf16Length(staging) > windowsWorkDirLimit) return {"", windowsExpansionLiteral(staging)};
    return {staging, "."};
}

std::vector<std::string> downloadArgs(const std::string& engine, const std::string& home, const std::string& kind,
                                      const std::string& value, const std::string& url,
                                      const std::string& printFile, const DownloadPicks& picks) {
    std::vector<std::string> args = itemItems(picks.item);
    const std::vector<std::string> common = {
        "--no-warnings",
        "--newline",
        "--windows-filenames",
        "--ffmpeg-location",
        engine,
        "--no-mtime",
        // A fragment the site does not have fails the download, rather than
        // leaving a hole in a file that ends "done".
        "--abort-on-unavailable-fragments",
        "-P",
        // The job's staging folder, as engineHomeFor gives it. The temporary
        // files (".part", ".ytdl", fragments) follow it, as yt-dlp's temp
        // path defaults to home.
        "home:" + home,
        "-o",
        // A short fixed name: the real one is built by the program from the
        // title when the file leaves the staging folder. The number keeps
        // two videos of one page apart.
        "dv%(autonumber)s.%(ext)s",
        // Bidirectional controls in a title would make a name read
        // differently from what it is ("\u202Egnp.exe" shows as "exe.png").
        "--replace-in-metadata",
        "title",
        bidiControls,
        "",
        // The title travels as one line of the final-path file.
        "--replace-in-metadata",
        "title",
        R"([\r\n]+)",
        " ",
        "--progress-template",
        "download:DVP|%(progress.downloaded_bytes)s|%(progress.total_bytes)s|"
        "%(progress.total_bytes_estimate)s|%(progress._speed_str)s|%(progress._eta_str)s|%(info.ext)s",
        "--print-to-file",
        "after_move:DVF|%(filepath)s",
        templateLiteral(printFile),
        "--print-to-file",
        "after_move:DVT|%(title)s",
        templateLiteral(printFile),
        // The height of the file it made ("NA" for sound), which a list's
        // "this height or lower" leaves open.
        "--print-to-file",
        "after_move:DVH|%(height)s",
        templateLiteral(printFile),
    };
    args.insert(args.end(), common.begin(), common.end());
    for (auto& item : choiceItems(kind, value)) args.push_back(std::move(item));
    for (auto& item : subtitleItems(kind, picks.sub, picks.autoSub)) args.push_back(std::move(item));
    if (picks.limitKiB > 0) {
        args.push_back("--limit-rate");
        args.push_back(std::to_string(picks.limitKiB) + "K");
    }
    args.push_back(url);  // last; it begins with "http", so it is never read as an option
    return args;
}

}  // namespace dv
