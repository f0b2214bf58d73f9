// Folders that only this program's user may touch, whatever the umask.
//
// Why: a folder made with the default mode follows the umask, and with umask
// 002 (or 000) a member of the user's group (or anyone) may replace
// engine/yt-dlp with a program of their own, which then runs as the user at
// the next analysis; or replace lock.json or history.json. The data folder,
// engine/, run/ and every temporary folder of ours are therefore made 0700,
// and an existing one is checked: wider rights are taken back, and a folder
// that another user owns is refused (its owner could change it back at any
// time). On Windows the folders inherit the user profile's rights, and this
// only makes them.
#pragma once
#include <string>

namespace dv {

enum class PrivateDir {
    Ok,       // exists, ours, owner-only (made, or narrowed now)
    Foreign,  // exists and belongs to another user: not to be used
    Failed,   // cannot be made or examined
};

// Makes path (and its missing parents, with the usual rights) as a folder for
// our user only, or checks and narrows the one that is there.
PrivateDir makePrivateDir(const std::string& path);

// Makes a new folder for our user only; false when anything is there already.
bool makeFreshPrivateDir(const std::string& path);

}  // namespace dv
