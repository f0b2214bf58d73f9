// yt-dlp's command line for one download.
#pragma once
#include <string>
#include <vector>

namespace dv {

// The format selection for a download choice (kind and value as the page
// sent them, compared exactly).
std::vector<std::string> choiceItems(const std::string& kind, const std::string& value);

// The characters that change the direction of text (marks, embeddings,
// overrides, isolates), as a Python regular expression for yt-dlp.
extern const char* const bidiControls;

// yt-dlp's arguments, without the program and the ones every run begins with
// (see ytChild). Progress comes as "DVP|" lines on standard output; the final
// path is appended as a "DVF|" line to printFile. It goes to a file rather
// than through "--print" because "--print" puts yt-dlp into quiet mode, which
// silences the progress and post-processing lines the run lives on.
std::vector<std::string> downloadArgs(const std::string& engineDir, const std::string& dir, const std::string& kind,
                                      const std::string& value, const std::string& url,
                                      const std::string& printFile);

}  // namespace dv
