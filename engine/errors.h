// What the user reads when yt-dlp fails: the line of its error output that
// explains the failure, and a fixed Arabic sentence for it.
#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dv {

// The most bytes of the engine's own words kept for a details line.
inline constexpr size_t detailsCap = 2000;

// The meaningful line of an error output: the last line that holds "ERROR"
// (without a leading "ERROR:"), else the last line; trimmed either way.
std::string lastLine(std::string_view text);

// One of the fixed Arabic sentences of platform/messages.h, chosen by
// phrases of the text in any letter case; a text that matches none gets the
// fixed sentence of an unknown failure. Never a word of the text itself.
std::string arErr(std::string_view text);

// A failure of the engine as the user reads it: the sentence arErr picks for
// the meaningful line of its error output (lastLine), and that line itself
// as the details (fallback when the output holds none: the run's own
// reason, such as a time limit).
Error engineError(std::string_view errText, std::string_view fallback = {});

// The message of a failed self-update: "التحديث فشل: " and a fixed Arabic
// reason chosen from yt-dlp's error output (never the output itself), or
// the time limit's reason when timedOut.
std::string updateErr(std::string_view errText, bool timedOut);

}  // namespace dv
