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

// The "Open with" dialog of the shell for a file that has no program of
// its own (SHOpenWithDialog); false when it could not be shown.
bool openWithDialog(const std::string& path);

// The system's folder dialog (IFileOpenDialog picking folders), in this
// program's own process: opening at start when that folder exists, owned by
// the app window when one is open. The chosen folder, or "" when cancelled,
// when the dialog could not be shown, or elsewhere than on Windows.
std::string chooseFolder(const std::string& start, const std::string& title);

// A system message box (MessageBoxW), read right to left, right-aligned, on
// top of every window, with the caption "Dorvala" and an error or an
// information icon; returns once it is closed. Does nothing elsewhere than
// on Windows.
void rtlMessageBox(const std::string& text, bool error);

}  // namespace dv
