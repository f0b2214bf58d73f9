// The native folder dialog, opening a file or its folder, and the message box.
#pragma once
#include <string>

namespace dv {

std::string pickFolder(const std::string& current);
void reveal(const std::string& path, const std::string& mode);
void msgBox(const std::string& text);

// The fixed PowerShell scripts; values reach them only through DV_CUR and DV_T.
extern const char* const folderScript;
extern const char* const messageScript;

}  // namespace dv
