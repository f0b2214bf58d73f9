// A desktop notification, for when the program has something to say and no
// window is open. Best effort: where the system offers no way, nothing shows.
// On Linux "notify-send" when it is on PATH, started with an argument list
// and left to run on its own (never waited for); on Windows nothing yet.
#pragma once
#include <string>

namespace dv {

void showNotification(const std::string& title, const std::string& text);

}  // namespace dv
