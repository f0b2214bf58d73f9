// The program's one line of standard output. A GUI-subsystem program on
// Windows has standard output only when its parent provides it, so the
// line goes straight to the standard handle; a missing one loses it silently.
#pragma once
#include <string>

namespace dv {

void writeStdout(const std::string& text);
// The same for standard error: where a message for the user goes when no
// message box can show it.
void writeStderr(const std::string& text);

}  // namespace dv
