// The per-user data folders and the one saved setting, the download folder.
#pragma once
#include <string>

#include "engine/settings.h"

namespace dv {

extern std::string dataDir;    // base folder joined with "Dorvala"
extern std::string engineDir;  // dataDir joined with "engine"
extern std::string runDir;     // dataDir joined with "run": the program's own files

// Sets the folder names and makes the data folder, engine/ and run/ for our
// user only (platform/private_dir.h). When one of them cannot be used: the
// Arabic sentence for the user, with the folder; "" when all is well.
std::string initDirs();

// The saved download folder, or the default one; never writes anything.
// The settings file is read only when it is a regular file of a sane size
// (a FIFO there would block the read forever), and a saved folder that is
// not absolute counts as none.
std::string loadCfg();
// Remembers the download folder; every error is ignored.
void saveCfg(const std::string& dir);

// The page's settings in the same file: the saved ones, defaults for what
// is missing or unusable; saving writes the whole file, folder included.
Settings loadSettings();
void saveSettings(const Settings& s);

// The record's text form and its reading, apart for testing.
std::string encodeCfg(const std::string& dir, const Settings& s = {});
Settings decodeCfgSettings(const std::string& text);
std::string decodeCfgDir(const std::string& text);  // empty when unusable
std::string defaultDownloadDir();
// The same with the system's Downloads folder given ("" when it does not say).
std::string defaultDownloadDirIn(const std::string& knownDownloads);

}  // namespace dv
