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

// Removes every folder of a child of this process that is still there. For
// the program's end by a signal, once the children are killed (their own
// ends, which would remove them, never come). Children started after it
// get no folder of their own.
void removeAllChildTemps();

// Removes the folders that processes of this program which are gone left
// in the system's temporary folder (a kill -9, a power cut): only folders
// owned by our user and named "dorvala-PID-N-R" whose PID no longer runs.
// Returns how many went.
int sweepDeadChildTemps();

// The process id in a folder name of makeChildTemp's form; -1 for any other
// name. Apart for testing.
long childTempOwnerPid(const std::string& name);

}  // namespace dv
