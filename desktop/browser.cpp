#include "desktop/browser.h"

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace dv {

std::vector<std::string> windowsBrowserCandidates(const EnvLookup& env) {
    const std::string pf = env("ProgramFiles"), pf86 = env("ProgramFiles(x86)"), local = env("LOCALAPPDATA");
    auto j = [](const std::string& root, std::vector<std::string> parts) {
        parts.insert(parts.begin(), root);
        return joinPathFor(true, parts);
    };
    return {
        j(pf86, {"Microsoft", "Edge", "Application", "msedge.exe"}),
        j(pf, {"Microsoft", "Edge", "Application", "msedge.exe"}),
        j(pf, {"Google", "Chrome", "Application", "chrome.exe"}),
        j(pf86, {"Google", "Chrome", "Application", "chrome.exe"}),
        j(local, {"Google", "Chrome", "Application", "chrome.exe"}),
        j(pf, {"BraveSoftware", "Brave-Browser", "Application", "brave.exe"}),
    };
}

std::string lookPath(const std::string& name, const std::string& pathVar) {
#ifdef _WIN32
    (void)name;
    (void)pathVar;
    return {};
#else
    size_t start = 0;
    for (;;) {
        size_t colon = pathVar.find(':', start);
        std::string dir = pathVar.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir = ".";
        std::string cand = joinPathFor(false, {dir, name});
        auto st = statPath(cand);
        if (st && !st.value().isDir && ::access(cand.c_str(), X_OK) == 0) return cand;
        if (colon == std::string::npos) return {};
        start = colon + 1;
    }
#endif
}

std::vector<std::string> pathBrowserCandidates(const std::string& pathVar) {
    std::vector<std::string> out;
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "microsoft-edge"}) {
        std::string p = lookPath(name, pathVar);
        if (!p.empty()) out.push_back(p);
    }
    return out;
}

std::string firstUsable(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates) {
        auto st = statPath(c);
        if (st && !st.value().isDir) return c;
    }
    return {};
}

std::string findBrowser() {
    if constexpr (isWindows) return firstUsable(windowsBrowserCandidates(getEnv));
    return firstUsable(pathBrowserCandidates(getEnv("PATH")));
}

std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profileDir) {
    return {"--app=" + url,        "--user-data-dir=" + profileDir, "--window-size=560,900", "--no-first-run",
            "--no-default-browser-check", "--lang=ar",
            // No spare renderer kept warm and one renderer at most: one
            // process and ~5 MiB of private memory fewer, first paint the
            // same (bench/window.bench.mjs).
            "--disable-features=Translate,SpareRendererForSitePerProcess", "--renderer-process-limit=1"};
}

namespace {
bool startDetached(const std::string& exe, std::vector<std::string> args) {
    ProcessSpec s;
    s.exe = exe;
    s.args = std::move(args);
    s.killTree = false;  // the window outlives this program
    auto p = Process::start(s);
    if (!p) return false;
    p.value()->detach();
    return true;
}
}  // namespace

void openWindow(const std::string& url, const std::string& dataDir) {
    if (!getEnv("DV_NOWINDOW").empty()) return;
    std::string browser = findBrowser();
    if (!browser.empty() && startDetached(browser, appWindowArgs(url, joinPath({dataDir, "profile"})))) return;
    if constexpr (isWindows) (void)startDetached("rundll32", {"url.dll,FileProtocolHandler", url});
}

}  // namespace dv
