// What the user reads when yt-dlp fails: the line of its error output that
// explains the failure, and a fixed Arabic sentence for it.
#pragma once
#include <string>
#include <string_view>

namespace dv {

// The meaningful line of an error output: the last line that holds "ERROR"
// (without a leading "ERROR:"), else the last line; trimmed either way.
std::string lastLine(std::string_view text);

// One of a few fixed Arabic messages, chosen by phrases of the text in any
// letter case; a text that matches none comes back unchanged behind a prefix.
std::string arErr(std::string_view text);

// The message of a failed self-update: "تعذّر التحديث: " and a fixed Arabic
// reason chosen from yt-dlp's error output (never the output itself), or
// the time limit's reason when timedOut.
std::string updateErr(std::string_view errText, bool timedOut);

}  // namespace dv
