// The name a finished download gets in the user's folder. yt-dlp writes
// under a short fixed name in the job's staging folder; the program builds
// the real name from the title, so that it fits every file system with room
// for what may be added to it later (" (2)", " (مضغوط)", ".part").
#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dv {

// At most this many bytes of UTF-8 and this many UTF-16 units for the title
// part: Linux allows 255 bytes in a name, Windows 255 UTF-16 units.
constexpr size_t nameTitleLimit = 180;

// The stem of a file name from a title: characters no system accepts in a
// name replaced, leading and trailing dots and spaces dropped (no hidden
// file, nothing Windows would cut), cut whole characters at the limits,
// Windows device names (CON, NUL, COM1...) made ordinary, and "فيديو" when
// nothing usable is left.
std::string nameStem(std::string_view title);

// The n-th candidate name (n from 1): "stem.ext", then "stem (2).ext", ...
std::string candidateName(const std::string& stem, const std::string& ext, int n);

// The extension of a path's file name ("mp4"), "" when it has none.
std::string extensionOf(const std::string& path);

// Moves a finished file into folder under the first free name built from
// stem and ext; never replaces a file that is there. The path it got.
Result<std::string> moveToFreeName(const std::string& from, const std::string& folder, const std::string& stem,
                                   const std::string& ext);

}  // namespace dv
