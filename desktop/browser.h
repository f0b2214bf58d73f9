// Finding a Chromium-family browser and opening the page in an app window.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace dv {

using EnvLookup = std::function<std::string(const std::string&)>;
// The value that Windows' "App Paths" registry key records for a program
// ("msedge.exe", "chrome.exe"): per user (HKCU) or for the machine (HKLM);
// "" when there is none.
using AppPathLookup = std::function<std::string(bool perUser, const std::string& exe)>;

// Where Chromium-family browsers install on Windows, in the order of
// preference: Edge, Chrome, Brave, Chrome Beta and Canary, Chromium,
// Vivaldi, Opera, Opera GX, Yandex; for each the machine-wide folders first,
// then the per-user one, and for Edge, Chrome and Brave what App Paths
// records (per user, then machine-wide).
// Folders are joined by the Windows rule; a root variable that is unset
// leaves a relative path, an App Paths value that is absent adds nothing.
std::vector<std::string> windowsBrowserCandidates(const EnvLookup& env, const AppPathLookup& appPath = {});
// An App Paths value as a path: surrounding white space and quotes removed.
std::string appPathValue(const std::string& raw);
// The registry's App Paths value on Windows; "" elsewhere.
std::string readAppPath(bool perUser, const std::string& exe);
// "chromium", "chromium-browser", "google-chrome", "microsoft-edge" as found on PATH.
std::vector<std::string> pathBrowserCandidates(const std::string& pathVar);
// The first candidate that exists and is not a folder, or "".
std::string firstUsable(const std::vector<std::string>& candidates);

// Looks up a command on a PATH value the way a shell would; "" when absent.
std::string lookPath(const std::string& name, const std::string& pathVar);

std::string findBrowser();

// A screen rectangle: left, top, width, height.
struct ScreenRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The app window's designed size, and the least that still shows the form.
inline constexpr int windowWidth = 560, windowHeight = 900;
inline constexpr int minWindowWidth = 360, minWindowHeight = 480;

// Where the app window goes in a work area (the screen without the taskbar):
// the designed size where it fits, else as wide and tall as the area but
// never below the minimum; centred, and never left of or above the area.
// The page applies the same rule to its own window where the browser lets it
// (see the head of web/index.html).
ScreenRect fitWindow(const ScreenRect& workArea);

// A work area in physical pixels, as a DPI-aware program reads it, in the
// browser's device-independent pixels at that DPI (96 is 100 %).
ScreenRect toDips(const ScreenRect& px, int dpi);

// The page address the app window opens: the address with "?app", which
// tells the page that it sits in its own window and may fit it to the screen.
std::string appPageAddress(const std::string& url);

// The app-window arguments for a page address and profile folder. With a
// placement, the window opens there; without, at the designed size.
std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profileDir,
                                       const ScreenRect* place = nullptr);

// The browser's own record of the profile ("Default/Preferences"), rewritten
// before every start: the last session counts as ended cleanly, so that a
// browser that was killed (a crash, a forced shutdown) does not greet the
// next window with a "restore pages" bubble, and translation is off. Other
// settings stay as they are; text that is no JSON object is replaced.
std::string cleanPreferences(const std::string& text);
// Applies cleanPreferences to the profile folder's file, creating it when
// missing. Failures are ignored: the window opens all the same.
void prepareProfile(const std::string& profileDir);

void openWindow(const std::string& url, const std::string& dataDir);

// The title of the page, as the app window shows it (web/index.html's <title>).
inline constexpr const char* appWindowTitle = msg::appName.data();
// Whether a top-level window is the app window: a Chromium window (class
// "Chrome_WidgetWin_" and a number) whose title is the page's alone, or
// ends in " · " and the page's title (downloads running). A browser tab of
// the page has the browser's name after the title.
bool isAppWindow(const std::string& className, const std::string& title);
// Brings an app window that is open already to the front (restored when
// minimised); false when there is none, or elsewhere than on Windows.
bool raiseAppWindow();
// What a second start does: bring the open app window to the front; say
// that the page is open in the browser (when only the default browser's
// tab could open it, and a page is open already, a second tab would only
// add another); or open a window as a first start does.
enum class SecondStart { Raise, TellOpen, Open };
SecondStart secondStartAction(bool appWindowFound, bool appBrowserFound, bool pageOpen);
// For a second start, by secondStartAction; pageOpen says whether a page
// of the running program is open (it pinged lately).
void showWindowOn(const std::string& url, const std::string& dataDir, bool pageOpen);

}  // namespace dv
