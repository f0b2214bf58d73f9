#include "platform/notify.h"

namespace dv {

// A balloon of the notification area needs an icon and a window of its own
// for its life; not built yet, so Windows shows nothing here.
void showNotification(const std::string&, const std::string&) {}

}  // namespace dv
