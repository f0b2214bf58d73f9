// yt-dlp's command line for one download.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dv {

// The format selection for a download choice (kind and value as the page
// sent them, compared exactly).
std::vector<std::string> choiceItems(const std::string& kind, const std::string& value);

// The characters that change the direction of text (marks, embeddings,
// overrides, isolates), as a Python regular expression for yt-dlp.
extern const char* const bidiControls;

// What a download asks for beyond its choice.
struct DownloadPicks {
    // The item's number in the list the link names; 0: the link is one video.
    std::int64_t item = 0;
    // A subtitle language to embed (checked by isSubtitleLang), or "".
    std::string sub;
    bool autoSub = false;
    // The speed limit in KiB/s ("--limit-rate NK"); 0: none.
    std::int64_t limitKiB = 0;
};

// The arguments that fetch exactly one video: for a list item "--playlist-items"
// with its number; else "--no-playlist", so that a link to one video inside
// a list fetches that video.
std::vector<std::string> itemItems(std::int64_t item);

// The arguments that embed one subtitle language into a video: the site's
// own subtitles ("--sub-langs" with "--embed-subs", which fetches them and
// deletes the fetched file once it is inside), or its automatic ones
// ("--write-auto-subs", as "--embed-subs" alone fetches only own ones).
// Nothing for audio (an audio file keeps no subtitles) or without a language.
std::vector<std::string> subtitleItems(const std::string& kind, const std::string& sub, bool autoSub);

// yt-dlp's arguments, without the program and the ones every run begins with
// (see ytChild). Progress comes as "DVP|" lines on standard output; the final
// path is appended as a "DVF|" line to printFile, the title as "DVT|" and
// the file's height as "DVH|". It goes to a file rather
// than through "--print" because "--print" puts yt-dlp into quiet mode, which
// silences the progress and post-processing lines the run lives on.
// home is the download folder as the engine is to read it (engineHomeFor).
std::vector<std::string> downloadArgs(const std::string& engine, const std::string& home, const std::string& kind,
                                      const std::string& value, const std::string& url,
                                      const std::string& printFile, const DownloadPicks& picks = {});

// Where the engine runs a download, and what it is told its folder is.
struct EngineHome {
    std::string workDir;  // the child's working folder; empty keeps ours
    std::string home;     // the folder after "-P home:"
};

// The longest working folder Windows gives a child, in UTF-16 units:
// MAX_PATH less the terminating NUL and the "\" it appends.
inline constexpr size_t windowsWorkDirLimit = 258;

// The job's staging folder as the engine gets it. yt-dlp expands "~" and
// environment variables in every "-P" path ("$HOME"; on Windows "%OS%",
// "$$" and "%%" as well), so the folder is its working folder and is named
// only ".". Windows has no working folder longer than windowsWorkDirLimit
// (a long download folder under the long-path policy): there the folder
// goes whole, written so that the Windows expansion gives it back
// (windowsExpansionLiteral).
EngineHome engineHomeFor(bool windows, const std::string& staging);

// The text that Python's Windows expandvars (ntpath.expandvars, which
// yt-dlp's expand_path applies) turns into path exactly: "%" and "$" are
// doubled, except between single quotes, where it expands nothing and
// keeps every character, the quotes included.
std::string windowsExpansionLiteral(std::string_view path);

}  // namespace dv
