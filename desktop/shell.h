// The Windows shell and window calls behind the desktop bridges; on other
// systems they do nothing and say so.
#pragma once
#include <string>

namespace dv {

// Opens the folder that holds path with the file selected, through the
// shell's own call (SHOpenFolderAndSelectItems): no command line of
// Explorer's is parsed, so spaces and commas in the path do no harm.
// False when that call failed (or elsewhere than on Windows).
bool showSelectedInFolder(const std::string& path);

// Asks the shell to open a file or folder with its associated program, the
// path passed as one value (ShellExecuteW); false when it refused.
bool shellOpen(const std::string& path);

// A system message box, read right to left, with the caption "Dorvala";
// returns once it is closed. Does nothing elsewhere than on Windows.
void rtlMessageBox(const std::string& text);

}  // namespace dv
