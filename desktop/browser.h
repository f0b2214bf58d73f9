// Finding a Chromium-family browser and opening the page in an app window.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace dv {

using EnvLookup = std::function<std::string(const std::string&)>;

// The six install locations of Edge, Chrome and Brave, joined by the Windows rule.
std::vector<std::string> windowsBrowserCandidates(const EnvLookup& env);
// "chromium", "chromium-browser", "google-chrome", "microsoft-edge" as found on PATH.
std::vector<std::string> pathBrowserCandidates(const std::string& pathVar);
// The first candidate that exists and is not a folder, or "".
std::string firstUsable(const std::vector<std::string>& candidates);

// Looks up a command on a PATH value the way a shell would; "" when absent.
std::string lookPath(const std::string& name, const std::string& pathVar);

std::string findBrowser();
// The seven app-window arguments for a page address and profile folder.
std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profileDir);
void openWindow(const std::string& url, const std::string& dataDir);

}  // namespace dv
