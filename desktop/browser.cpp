#include "desktop/browser.h"

#include "desktop/shell.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/text.h"

#include <algorithm>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace dv {

std::vector<std::string> windowsBrowserCandidates(const EnvLookup& env, const AppPathLookup& appPath) {
    const std::string pf = env("ProgramFiles"), pf86 = env("ProgramFiles(x86)"), local = env("LOCALAPPDATA");
    std::vector<std::string> out;
    auto at = [&out](const std::string& root, std::vector<std::string> parts) {
        parts.insert(parts.begin(), root);
        out.push_back(joinPathFor(true, parts));
    };
    auto registered = [&](const std::string& exe) {
        if (!appPath) return;
        for (bool perUser : {true, false}) {
            std::string p = appPathValue(appPath(perUser, exe));
            if (!p.empty()) out.push_back(std::move(p));
        }
    };
    const std::vector<std::string> edge = {"Microsoft", "Edge", "Application", "msedge.exe"};
    at(pf86, edge);
    at(pf, edge);
    at(local, edge);
    registered("msedge.exe");
    const std::vector<std::string> chrome = {"Google", "Chrome", "Application", "chrome.exe"};
    at(pf, chrome);
    at(pf86, chrome);
    at(local, chrome);
    registered("chrome.exe");
    const std::vector<std::string> brave = {"BraveSoftware", "Brave-Browser", "Application", "brave.exe"};
    at(pf, brave);
    at(pf86, brave);
    at(local, brave);
    registered("brave.exe");
    const std::vector<std::string> beta = {"Google", "Chrome Beta", "Application", "chrome.exe"};
    at(pf, beta);
    at(pf86, beta);
    at(local, beta);
    at(local, {"Google", "Chrome SxS", "Application", "chrome.exe"});  // Canary: per user only
    at(local, {"Chromium", "Application", "chrome.exe"});                // Chromium's own builds: per user
    at(local, {"Vivaldi", "Application", "vivaldi.exe"});
    at(pf, {"Vivaldi", "Application", "vivaldi.exe"});
    at(local, {"Programs", "Opera", "opera.exe"});
    at(pf, {"Opera", "opera.exe"});
    at(local, {"Programs", "Opera GX", "opera.exe"});
    at(pf, {"Opera GX", "opera.exe"});
    at(local, {"Yandex", "YandexBrowser", "Application", "browser.exe"});
    return out;
}

std::string appPathValue(const std::string& raw) {
    std::string v = trimSpace(raw);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = trimSpace(v.substr(1, v.size() - 2));
    return v;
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
    if constexpr (isWindows) return firstUsable(windowsBrowserCandidates(getEnv, readAppPath));
    return firstUsable(pathBrowserCandidates(getEnv("PATH")));
}

ScreenRect fitWindow(const ScreenRect& area) {
    ScreenRect r;
    r.w = std::max(minWindowWidth, std::min(windowWidth, area.w));
    r.h = std::max(minWindowHeight, std::min(windowHeight, area.h));
    r.x = area.x + std::max(0, (area.w - r.w) / 2);
    r.y = area.y + std::max(0, (area.h - r.h) / 2);
    return r;
}

namespace {
// a * 96 / dpi rounded down or up (for negative a too).
int dipsFloor(int a, int dpi) {
    long long n = static_cast<long long>(a) * 96;
    long long q = n / dpi;
    if (n % dpi != 0 && n < 0) --q;
    return static_cast<int>(q);
}
int dipsCeil(int a, int dpi) { return -dipsFloor(-a, dpi); }
}  // namespace

ScreenRect toDips(const ScreenRect& px, int dpi) {
    if (dpi <= 0) dpi = 96;
    // Shrink rather than grow: a window fitted to the result stays inside the
    // physical area.
    const int left = dipsCeil(px.x, dpi), top = dipsCeil(px.y, dpi);
    const int right = dipsFloor(px.x + px.w, dpi), bottom = dipsFloor(px.y + px.h, dpi);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

std::string appPageAddress(const std::string& url) {
    // The mark goes into the query, before any fragment ("#c=..."), which
    // the page reads separately.
    const size_t hash = url.find('#');
    const std::string base = url.substr(0, hash), fragment = hash == std::string::npos ? "" : url.substr(hash);
    return base + (base.find('?') == std::string::npos ? "?app" : "&app") + fragment;
}

std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profileDir, const ScreenRect* place) {
    std::vector<std::string> args = {"--app=" + url, "--user-data-dir=" + profileDir};
    if (place) {
        args.push_back("--window-size=" + std::to_string(place->w) + "," + std::to_string(place->h));
        args.push_back("--window-position=" + std::to_string(place->x) + "," + std::to_string(place->y));
    } else {
        args.push_back("--window-size=" + std::to_string(windowWidth) + "," + std::to_string(windowHeight));
    }
    // No spare renderer kept warm and one renderer at most: one process and
    // ~5 MiB of private memory fewer, first paint the same. No extensions
    // (the window's own profile has none of the user's; the browser's own
    // component ones show nothing in it): first paint ~0.83x, memory the
    // same (bench/window.bench.mjs). No GPU drawing: the page is a still
    // form with no video, canvas or animation, and drawing it in software
    // looks the same and paints as soon, for ~40 MiB less PSS over the
    // browser's processes.
    for (const char* a : {"--no-first-run", "--no-default-browser-check", "--lang=ar",
                          "--disable-features=Translate,SpareRendererForSitePerProcess", "--renderer-process-limit=1",
                          "--disable-extensions", "--disable-gpu", "--hide-crash-restore-bubble"}) {
        args.emplace_back(a);
    }
    return args;
}

std::string cleanPreferences(const std::string& text) {
    auto parsed = parseJson(text);
    OrderedJson prefs = parsed && parsed->is_object() ? std::move(*parsed) : OrderedJson::object();
    OrderedJson& profile = prefs["profile"];
    if (!profile.is_object()) profile = OrderedJson::object();
    profile["exit_type"] = "Normal";
    profile["exited_cleanly"] = true;
    // The feature switch on the command line no longer stops the translate
    // bubble in current Chromium; this setting does.
    OrderedJson& translate = prefs["translate"];
    if (!translate.is_object()) translate = OrderedJson::object();
    translate["enabled"] = false;
    return encodeJson(prefs);
}

void prepareProfile(const std::string& profileDir) {
    const std::string dir = joinPath({profileDir, "Default"});
    const std::string file = joinPath({dir, "Preferences"});
    auto old = readFile(file);
    if (!old) {
        if (statPath(file)) return;  // there but unreadable: not ours to replace
        if (!makeDirs(dir)) return;
    }
    (void)writeFileAtomic(file, cleanPreferences(old ? old.value() : std::string()), 0600);
}

namespace {
// The primary screen's work area (without the taskbar) in the browser's
// units; nullopt where the system does not say.
std::optional<ScreenRect> workArea() {
#ifdef _WIN32
    RECT r{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return std::nullopt;
    // The program is DPI-aware (see its manifest): the area comes in physical
    // pixels, and the browser places windows in pixels at 96 DPI.
    int dpi = 96;
    if (HDC dc = GetDC(nullptr)) {
        dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(nullptr, dc);
    }
    return toDips({static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                   static_cast<int>(r.bottom - r.top)},
                  dpi);
#else
    // Elsewhere the page fits its own window (it knows the screen through
    // the browser; this program may not even have a display connection).
    return std::nullopt;
#endif
}
}  // namespace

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
    if (!browser.empty()) {
        const std::string profile = joinPath({dataDir, "profile"});
        prepareProfile(profile);
        std::optional<ScreenRect> place = workArea();
        if (place) place = fitWindow(*place);
        if (startDetached(browser, appWindowArgs(appPageAddress(url), profile, place ? &*place : nullptr))) return;
    }
    if constexpr (isWindows) (void)startDetached("rundll32", {"url.dll,FileProtocolHandler", url});
}

bool isAppWindow(const std::string& className, const std::string& title) {
    // While downloads run the page puts their count and percent before its
    // name ("2 • 45% · دورفالا"); a browser tab adds " - <browser>" after it.
    const std::string running = std::string(" · ") + appWindowTitle;
    const bool named = title == appWindowTitle ||
                       (title.size() > running.size() && title.compare(title.size() - running.size(), running.size(), running) == 0);
    return startsWith(className, "Chrome_WidgetWin_") && named;
}

SecondStart secondStartAction(bool appWindowFound, bool appBrowserFound, bool pageOpen) {
    if (appWindowFound) return SecondStart::Raise;
    // A Chromium-family browser opens an app window of its own, which the
    // next start can find and raise; a tab of another browser cannot be found.
    if (!appBrowserFound && pageOpen) return SecondStart::TellOpen;
    return SecondStart::Open;
}

void showWindowOn(const std::string& url, const std::string& dataDir, bool pageOpen) {
    if (!getEnv("DV_NOWINDOW").empty()) return;
    const bool raised = raiseAppWindow();
    switch (secondStartAction(raised, raised || !findBrowser().empty(), pageOpen)) {
    case SecondStart::Raise:
        return;
    case SecondStart::TellOpen:
        rtlMessageBox(std::string(msg::openInBrowser), false);
        return;
    case SecondStart::Open:
        openWindow(url, dataDir);
        return;
    }
}

}  // namespace dv
