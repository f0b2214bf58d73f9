// A desktop notification, for when the program has something to say and no
// window is open. Best effort: a notification that cannot be shown comes
// back as an error for the caller to log, and nothing waits on it.
//
// On Linux "notify-send" when it is on PATH, started with an argument list
// and left to run on its own (never waited for). On Windows a balloon of the
// notification area (shown as a toast by Windows 10 and 11), from the
// program's own process: no child, no shell. Its icon belongs to a hidden
// window on a thread of its own, both made at the first notification; the
// icon stays in the notification area until endNotifications.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dv {

// Shows title and text (UTF-8). onClick, when given, runs on a thread of its
// own when the user clicks the notification (Windows only; the latest
// notification's onClick counts). Safe to call from any thread.
Status showNotification(const std::string& title, const std::string& text, std::function<void()> onClick = {});

// Takes the notification-area icon and its window away, so that no icon is
// left behind in the tray after the program ends; later notifications are
// refused. Call once at the program's end; a no-op when nothing was shown
// and on Linux.
void endNotifications();

namespace notify {
// The class of the hidden window that owns the icon on Windows, and the
// message through which the icon reports clicks to it; the Wine tests look
// for the window and send it a click.
inline constexpr std::wstring_view windowClass = L"DorvalaNotifyWindow";
inline constexpr unsigned iconMessage = 0x8000 + 1;  // WM_APP + 1
}  // namespace notify

}  // namespace dv
