// The native folder dialog, opening a file or its folder, and the message box.
#pragma once
#include <optional>
#include <string>

#include "platform/process.h"

namespace dv {

std::string pickFolder(const std::string& current);
void reveal(const std::string& path, const std::string& mode);
// Opens a folder in the desktop's file manager; false when nothing could be started.
bool openFolder(const std::string& dir);
void msgBox(const std::string& text);

// The fixed PowerShell scripts; values reach them only through DV_CUR and DV_T.
extern const char* const folderScript;
extern const char* const messageScript;

// Elsewhere than on Windows: the folder dialog of the desktop, zenity where
// it is found, else kdialog, starting in start (when not empty); nullopt
// when neither is there. Arguments are the programs' full paths ("" when
// absent).
std::optional<ProcessSpec> desktopFolderDialog(const std::string& zenity, const std::string& kdialog,
                                               const std::string& start);

}  // namespace dv
