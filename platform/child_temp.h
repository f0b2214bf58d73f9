// A temporary folder of a child's own (ProcessSpec::ownTemp).
//
// Why: the one-file yt-dlp.exe is a PyInstaller program. Every run unpacks
// its Python into a fresh "%TEMP%\_MEIxxxxxx" folder (tens of MB) and
// removes it when it ends in order; a kill (cancel, a page gone during the
// analysis, the update's time limit) leaves it behind for good. The folder
// is made by the child itself, under whatever TEMP it was given, so a
// folder given to that one child alone is known to hold nothing but its
// leftovers, and goes whole once the child has ended: no guessing from
// names or times in the shared %TEMP%, where other programs, and other
// yt-dlp runs of this one, keep theirs.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace dv {

// Makes a fresh folder under the system's temporary folder; "" when it
// cannot be made (the child then shares the usual one).
std::string makeChildTemp();

// The variables that point a child at dir: TEMP and TMP on Windows, TMPDIR
// elsewhere.
std::vector<std::pair<std::string, std::string>> childTempEnv(const std::string& dir);

// Removes dir with everything in it. Files of a child that has just been
// killed may stay busy for a moment (its processes still closing, a virus
// scanner looking), so this tries again for a short bounded time; what
// still cannot go stays.
void removeChildTemp(const std::string& dir);

}  // namespace dv
