// The native folder dialog, opening a file or its folder, and the message box.
#pragma once
#include <optional>
#include <string>

#include "platform/process.h"

namespace dv {

// The folder the user picks in the system's dialog, opened at current (or
// its nearest existing parent); "" when cancelled or when no dialog can be
// shown.
std::string pickFolder(const std::string& current);
// Opens a file (mode "file") or shows it in its folder (any other mode);
// false when the system could not. On Windows a file without a program of
// its own gets the "Open with" dialog; elsewhere the folder opens either way.
bool reveal(const std::string& path, const std::string& mode);
// Opens a folder in the desktop's file manager; false when nothing could be started.
bool openFolder(const std::string& dir);
// The system's message box on Windows (an error, or only news); nothing
// elsewhere. Returns once it is closed.
void msgBox(const std::string& text, bool error = true);

// Elsewhere than on Windows: the folder dialog of the desktop, zenity where
// it is found, else kdialog, starting in start (when not empty); nullopt
// when neither is there. Arguments are the programs' full paths ("" when
// absent).
std::optional<ProcessSpec> desktopFolderDialog(const std::string& zenity, const std::string& kdialog,
                                               const std::string& start);

}  // namespace dv
