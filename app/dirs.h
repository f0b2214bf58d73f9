// The per-user data folders and the one saved setting, the download folder.
#pragma once
#include <cstdint>
#include <string>

#include "engine/settings.h"
#include "platform/result.h"

namespace dv {

extern std::string dataDir;  // base folder joined with "Dorvala"; its engine/ and run/ are
                             // engineFolder and runFolder of engine/runner.h

// Sets the folder names and makes the data folder, engine/ and run/ for our
// user only (platform/private_dir.h). When one of them belongs to another
// user: the Arabic sentence for the user, with the folder; else "".
std::string initDirs();

// The saved download folder, or the default one; never writes anything.
// The settings file is read only when it is a regular file of a sane size
// (a FIFO there would block the read forever), and a saved folder that is
// not absolute counts as none.
std::string loadCfg();
// Remembers the download folder; every error is ignored.
void saveCfg(const std::string& dir);
// The port the last run served on (0 when none is saved), and remembering
// it; the same file, each keeping the other's value.
int loadPort();
void savePort(int port);

// The page's settings in the same file: the saved ones, defaults for what
// is missing or unusable; saving writes the whole file, folder included.
// A file that could not be written: the user's sentence (Arabic), with the
// system's words as its details.
Settings loadSettings();
Status saveSettings(const Settings& s);

// The record's text form and its reading, apart for testing.
std::string encodeCfg(const std::string& dir, std::int64_t port = 0);
Settings decodeCfgSettings(const std::string& text);
std::string decodeCfgDir(const std::string& text);  // empty when unusable
std::int64_t decodeCfgPort(const std::string& text);  // 0 when none or out of range
std::string defaultDownloadDir();
// The same with the system's Downloads folder given ("" when it does not say).
std::string defaultDownloadDirIn(const std::string& knownDownloads);

}  // namespace dv
