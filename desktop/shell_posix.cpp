#include "desktop/browser.h"
#include "desktop/shell.h"

namespace dv {

bool showSelectedInFolder(const std::string&) { return false; }
bool shellOpen(const std::string&) { return false; }
void rtlMessageBox(const std::string&) {}
std::string readAppPath(bool, const std::string&) { return {}; }
bool raiseAppWindow() { return false; }

}  // namespace dv
