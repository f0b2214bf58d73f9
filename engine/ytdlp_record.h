// What the engine folder records about its yt-dlp: the version it holds,
// written when the extraction puts a yt-dlp there and after every update or
// version query, so that a later start can compare it with the version its
// own archive carries without running yt-dlp.
#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dv {

// The record's file name in the engine folder.
inline constexpr std::string_view ytdlpRecordName = ".ytdlp-version";

// The recorded version, or "" when there is none.
std::string readYtdlpRecord(const std::string& engine);
Status writeYtdlpRecord(const std::string& engine, const std::string& version);

// True when yt-dlp version a is later than b. Versions are dates with an
// optional build number, "YYYY.MM.DD[.N]" (leading zeros optional); a text
// of any other form is never later, nor earlier, than anything.
bool ytdlpNewer(std::string_view a, std::string_view b);

}  // namespace dv
