/*
 * Other systems' versions of the Windows shell and window calls: each reports failure, returns an
 * empty string or does nothing.
 */
#include "desktop/browser.h"
#include "desktop/shell.h"

namespace dv {

bool showSelectedInFolder(const std::string&) { return false; }
bool shellOpen(const std::string&) { return false; }
bool openWithDialog(const std::string&) { return false; }
std::string chooseFolder(const std::string&, const std::string&) { return {}; }
void rtlMessageBox(const std::string&, bool) {}
std::string readAppPath(bool, const std::string&) { return {}; }
// Always false here, so showWindowOn picks between TellOpen and Open by whether a browser is found
// and a page is open.
bool raiseAppWindow() { return false; }

}  // namespace dv
