/*
 * Tests the launcher's browser logic through plain functions. Covered are the ordered lists of
 * browser programs to try on Windows and on a PATH, and how the app window is told apart from an
 * ordinary tab. Also covered are what a second start does, the app window's command line, its
 * address, its size and place on screen, and the repair of the profile's Preferences after a kill.
 * Environment and App Paths reads are passed in as lambdas, so the Windows list is checked on any
 * platform. PathBrowsers gives the file-system tests a scratch folder of their own, removed after
 * each test.
 */
#include "desktop/browser.h"

#include "platform/json.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace dv {

// gtest finds this overload by argument-dependent lookup in dv. Failing ScreenRect comparisons
// then print as WxH+X+Y instead of raw bytes.
void PrintTo(const ScreenRect& r, std::ostream* os) { *os << r.w << "x" << r.h << "+" << r.x << "+" << r.y; }

namespace {

namespace fs = std::filesystem;

TEST(Browser, WindowsCandidatesInOrder) {
    // Unknown variables read as empty. The local root holds non-ASCII text, so candidates must
    // join it without altering it.
    auto env = [](const std::string& k) -> std::string {
        if (k == "ProgramFiles") return "C:\\Program Files";
        if (k == "ProgramFiles(x86)") return "C:\\Program Files (x86)";
        if (k == "LOCALAPPDATA") return "C:\\Users\\مستخدم\\AppData\\Local";
        return "";
    };
    // What App Paths records, per user and for the machine.
    auto appPaths = [](bool perUser, const std::string& exe) -> std::string {
        // Values come quoted, padded with spaces or empty, the forms that appPathValue has to
        // clean.
        if (exe == "msedge.exe") return perUser ? "" : "\"D:\\Edge\\msedge.exe\"";
        if (exe == "chrome.exe") return perUser ? "  E:\\Chrome\\chrome.exe " : "F:\\Chrome\\chrome.exe";
        if (exe == "brave.exe") return perUser ? "G:\\Brave\\brave.exe" : "";
        return "";
    };
    const std::string local = "C:\\Users\\مستخدم\\AppData\\Local";
    // The first three browsers get their install roots and then the App Paths values, the per-user
    // one before the machine one. Empty values are left out and padded ones are trimmed. The rest
    // come from fixed roots only. The 64-bit root leads in most groups, but the first group lists
    // the x86 root first.
    EXPECT_EQ(windowsBrowserCandidates(env, appPaths),
              (std::vector<std::string>{
                  "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                  "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                  local + "\\Microsoft\\Edge\\Application\\msedge.exe",
                  "D:\\Edge\\msedge.exe",
                  "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                  "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
                  local + "\\Google\\Chrome\\Application\\chrome.exe",
                  "E:\\Chrome\\chrome.exe",
                  "F:\\Chrome\\chrome.exe",
                  "C:\\Program Files\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
                  "C:\\Program Files (x86)\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
                  local + "\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
                  "G:\\Brave\\brave.exe",
                  "C:\\Program Files\\Google\\Chrome Beta\\Application\\chrome.exe",
                  "C:\\Program Files (x86)\\Google\\Chrome Beta\\Application\\chrome.exe",
                  local + "\\Google\\Chrome Beta\\Application\\chrome.exe",
                  local + "\\Google\\Chrome SxS\\Application\\chrome.exe",
                  local + "\\Chromium\\Application\\chrome.exe",
                  local + "\\Vivaldi\\Application\\vivaldi.exe",
                  "C:\\Program Files\\Vivaldi\\Application\\vivaldi.exe",
                  local + "\\Programs\\Opera\\opera.exe",
                  "C:\\Program Files\\Opera\\opera.exe",
                  local + "\\Programs\\Opera GX\\opera.exe",
                  "C:\\Program Files\\Opera GX\\opera.exe",
                  local + "\\Yandex\\YandexBrowser\\Application\\browser.exe",
              }));
    // An unset root leaves a relative path of the fixed parts; without App
    // Paths nothing stands in for it.
    auto noX86 = [&](const std::string& k) { return k == "ProgramFiles(x86)" ? std::string() : env(k); };
    // Called without an App Paths reader: the 25 entries above minus the 4 App Paths values leaves
    // 21. The unset x86 root still yields its entry, which is why list[0] is the bare relative
    // path.
    auto list = windowsBrowserCandidates(noX86);
    EXPECT_EQ(list[0], "Microsoft\\Edge\\Application\\msedge.exe");
    EXPECT_EQ(list.size(), 21u);
}

TEST(Browser, AppPathValues) {
    // Surrounding spaces and CR/LF are dropped, then one pair of quotes, then the spaces inside
    // them. A lone quote is no pair and stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\P\\chrome.exe", "C:\\P\\chrome.exe"},
        {"\"C:\\Program Files\\chrome.exe\"", "C:\\Program Files\\chrome.exe"},
        {"  \" C:\\x.exe \"\r\n", "C:\\x.exe"},
        {"\"", "\""},
        {"", ""},
    };
    for (auto [raw, want] : cases) EXPECT_EQ(appPathValue(raw), want) << raw;
}

TEST(Browser, OnlyTheAppWindowIsRaised) {
    struct Case {
        const char* cls;
        std::string title;
        bool want;
    };
    // The app window has a matching class and a title that is the app title, or that title after a
    // non-empty progress prefix and " · ". Any text after the title marks a tab in an ordinary
    // browser window.
    const Case cases[] = {
        {"Chrome_WidgetWin_1", appWindowTitle, true},
        {"Chrome_WidgetWin_0", appWindowTitle, true},
        // A tab of the page in an ordinary browser window.
        {"Chrome_WidgetWin_1", std::string(appWindowTitle) + " - Microsoft\u200b Edge", false},
        {"Chrome_WidgetWin_1", std::string(appWindowTitle) + " - Google Chrome", false},
        // While downloads run the page's title leads with their progress.
        {"Chrome_WidgetWin_1", std::string("2 • 45% · ") + appWindowTitle, true},
        {"Chrome_WidgetWin_1", std::string("2 • 45% · ") + appWindowTitle + " - Google Chrome", false},
        {"Chrome_WidgetWin_1", std::string("x") + appWindowTitle, false},
        {"Chrome_WidgetWin_1", std::string(" · ") + appWindowTitle, false},
        {"MozillaWindowClass", appWindowTitle, false},
        {"Chrome_WidgetWin_1", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAppWindow(c.cls, c.title), c.want) << c.cls << " " << c.title;
}

// A second start raises the app window; where the page can only be in a tab
// of the default browser (no Chromium-family browser found) and a page is
// alive, it says so instead of opening one more tab each start.
TEST(Browser, SecondStartAction) {
    struct Case {
        bool window, appBrowser, page;
        SecondStart want;
    };
    // Raise whenever an app window exists. TellOpen only with no window, no app-capable browser
    // and a live page. Every other case opens one.
    const Case cases[] = {
        {true, true, true, SecondStart::Raise},       {true, false, false, SecondStart::Raise},
        {false, false, true, SecondStart::TellOpen},  {false, false, false, SecondStart::Open},
        {false, true, true, SecondStart::Open},       {false, true, false, SecondStart::Open},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secondStartAction(c.window, c.appBrowser, c.page), c.want) << c.window << c.appBrowser << c.page;
}

// Ties appWindowTitle to the page's <title>, since isAppWindow picks windows by that title.
TEST(Browser, TheWindowTitleIsThePagesTitle) {
    // This file is tests/desktop/browser_test.cpp of the source tree.
    std::ifstream in(fs::path(__FILE__).parent_path().parent_path().parent_path() / "web" / "index.html");
    ASSERT_TRUE(in.good());
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find(std::string("<title>") + appWindowTitle + "</title>"), std::string::npos);
}

// The folder name carries the process id, so runs in separate processes get separate folders.
// TearDown removes the whole tree.
class PathBrowsers : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("dv-browser-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / "b");
    }
    void TearDown() override { fs::remove_all(root_); }
    // Writes a small shell script, then sets owner_all, which replaces the file's other permission
    // bits. Only its existence as an executable file matters here.
    void exe(const fs::path& p) {
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    fs::path root_;
};

TEST_F(PathBrowsers, OrderAndSkips) {
    exe(root_ / "b" / "google-chrome");
    exe(root_ / "b" / "chromium");
    fs::create_directories(root_ / "a" / "chromium");  // a folder bearing the name is passed over
    // Folder a comes first on the PATH but holds only a directory. Within b, chromium comes before
    // google-chrome, so the order follows the candidate names, not how the folder lists them.
    std::string path = (root_ / "a").string() + ":" + (root_ / "b").string();
    auto c = pathBrowserCandidates(path);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], (root_ / "b" / "chromium").string());
    EXPECT_EQ(c[1], (root_ / "b" / "google-chrome").string());
    // firstUsable returns the first entry, in list order, that survives its checks. Here that is
    // the first one.
    EXPECT_EQ(firstUsable(c), c[0]);

    fs::create_directories(root_ / "dir.exe");
    // A missing path and a directory named like a program are both passed over. An empty list
    // gives an empty string.
    EXPECT_EQ(firstUsable({(root_ / "missing").string(), (root_ / "dir.exe").string(), c[1]}), c[1]);
    EXPECT_EQ(firstUsable({}), "");
}

TEST(Browser, AppWindowArguments) {
    // Without a placement the window gets the designed 560x900 size and no position. With one,
    // size and position both come from the rect, and the other flags stay in the same order.
    EXPECT_EQ(appWindowArgs("http://127.0.0.1:5/?app", "/d/profile"),
              (std::vector<std::string>{"--app=http://127.0.0.1:5/?app", "--user-data-dir=/d/profile",
                                        "--window-size=560,900", "--no-first-run", "--no-default-browser-check",
                                        "--lang=ar", "--disable-features=Translate,SpareRendererForSitePerProcess", "--renderer-process-limit=1", "--disable-extensions", "--disable-gpu", "--hide-crash-restore-bubble"}));
    const ScreenRect place{403, 0, 560, 728};
    EXPECT_EQ(appWindowArgs("http://127.0.0.1:5/?app", "C:\\d\\profile", &place),
              (std::vector<std::string>{"--app=http://127.0.0.1:5/?app", "--user-data-dir=C:\\d\\profile",
                                        "--window-size=560,728", "--window-position=403,0", "--no-first-run",
                                        "--no-default-browser-check", "--lang=ar", "--disable-features=Translate,SpareRendererForSitePerProcess", "--renderer-process-limit=1",
                                        "--disable-extensions", "--disable-gpu", "--hide-crash-restore-bubble"}));
    // app becomes the first query parameter, or is joined with & after an existing query. It is
    // placed before any #fragment so the fragment stays intact.
    EXPECT_EQ(appPageAddress("http://127.0.0.1:5/"), "http://127.0.0.1:5/?app");
    EXPECT_EQ(appPageAddress("http://127.0.0.1:5/?x=1"), "http://127.0.0.1:5/?x=1&app");
    EXPECT_EQ(appPageAddress("http://127.0.0.1:5/#c=abc&u=x"), "http://127.0.0.1:5/?app#c=abc&u=x");
}

// The window in the work area: the designed 560x900 where it fits, otherwise
// clipped to the area (never below 360x480), centred, never left of or above
// the area's corner.
TEST(Browser, WindowFitsTheWorkArea) {
    // Worked case: a 1920x1032 area gives x = (1920 − 560) / 2 = 680 and y = (1032 − 900) / 2 =
    // 66. A 320-wide area gets the 360 minimum, and its negative centring offset is clamped to the
    // area's left edge, 0.
    struct Case {
        const char* what;
        ScreenRect area, want;
    } cases[] = {
        {"1366x768 laptop, 40 px taskbar at the bottom", {0, 0, 1366, 728}, {403, 0, 560, 728}},
        {"1366x768 without a taskbar", {0, 0, 1366, 768}, {403, 0, 560, 768}},
        {"full HD, 48 px taskbar: the designed size, centred", {0, 0, 1920, 1032}, {680, 66, 560, 900}},
        {"exactly the designed height", {0, 0, 1000, 900}, {220, 0, 560, 900}},
        {"taskbar at the top", {0, 40, 1366, 728}, {403, 40, 560, 728}},
        {"taskbar on the left", {62, 0, 1304, 768}, {434, 0, 560, 768}},
        {"1366x768 at 125 %: 1093x582 DIPs", {0, 0, 1093, 582}, {266, 0, 560, 582}},
        {"too low for the form: the minimum height", {0, 0, 1024, 400}, {232, 0, 560, 480}},
        {"too narrow: the minimum width, at the left edge", {0, 0, 320, 1000}, {0, 50, 360, 900}},
        {"odd spare width rounds down", {0, 0, 1365, 700}, {402, 0, 560, 700}},
        {"work area on a second row of coordinates", {-1366, -200, 1366, 728}, {-963, -200, 560, 728}},
        {"empty area (no screen known): the minimum at its corner", {0, 0, 0, 0}, {0, 0, 360, 480}},
    };
    for (const auto& c : cases) EXPECT_EQ(fitWindow(c.area), c.want) << c.what;
}

// Physical work-area pixels of a DPI-aware program to the browser's 96-DPI
// units, always shrinking (a rounded-up size could reach under the taskbar).
TEST(Browser, WorkAreaInBrowserUnits) {
    // The expected values convert each edge on its own and round it inward, the left and top edges
    // up and the right and bottom edges down. At 120 dpi, the left edge 61 gives 48.8, rounded to
    // 49. The right edge 1366 gives 1092.8, rounded to 1092. So the width is 1043, not 1305 × 0.8
    // = 1044.
    struct Case {
        const char* what;
        ScreenRect px;
        int dpi;
        ScreenRect want;
    } cases[] = {
        {"100 %", {0, 0, 1366, 728}, 96, {0, 0, 1366, 728}},
        {"125 %", {0, 0, 1366, 728}, 120, {0, 0, 1092, 582}},
        {"150 %, taskbar 60 px", {0, 0, 1920, 1020}, 144, {0, 0, 1280, 680}},
        {"125 %, taskbar on the left", {61, 0, 1305, 768}, 120, {49, 0, 1043, 614}},
        {"175 %, left of the origin", {-1000, 0, 1000, 700}, 168, {-571, 0, 571, 400}},
        {"no DPI reported reads as 100 %", {0, 0, 800, 600}, 0, {0, 0, 800, 600}},
    };
    for (const auto& c : cases) EXPECT_EQ(toDips(c.px, c.dpi), c.want) << c.what;
}

// The profile's record after a kill: marked as ended cleanly, translation
// off, every other setting kept; anything that is not a JSON object becomes
// a fresh one (the browser would otherwise greet the user with an error).
TEST(Browser, PreferencesMarkACleanEnd) {
    // Fails the case unless the text parses to a JSON object. On failure it returns an empty value
    // so the comparison still runs and reports.
    auto parsed = [](const std::string& text) {
        auto v = parseJson(text);
        EXPECT_TRUE(v && v->is_object()) << text;
        return v ? *v : OrderedJson();
    };
    struct Case {
        const char* what;
        std::string text;
    } fresh[] = {
        {"missing file", ""},
        {"cut off mid-write", R"({"profile":{"exit_type":"Cra)"},
        {"not an object", "[1,2]"},
        {"zeros after a power loss", std::string(64, '\0')},
        {"not UTF-8", "{\"a\":\"\xff\"}"},
    };
    // Each unusable input yields exactly the minimal record: the two exit fields and translation
    // turned off.
    for (const auto& c : fresh) {
        EXPECT_EQ(parsed(cleanPreferences(c.text)),
                  parsed(R"({"profile":{"exit_type":"Normal","exited_cleanly":true},"translate":{"enabled":false}})"))
            << c.what;
    }

    // Holds a non-ASCII name, the largest 64-bit unsigned value and a fraction. The rewrite must
    // keep numbers and text exactly, along with nested settings it does not touch.
    const std::string killed =
        R"({"browser":{"window_placement":{"bottom":910}},"profile":{"exit_type":"Crashed","exited_cleanly":false,)"
        R"("name":"شخصي","content_settings":{"x":1}},"translate":{"enabled":true,"x":2},"big":18446744073709551615,)"
        R"("f":0.5})";
    auto v = parsed(cleanPreferences(killed));
    EXPECT_EQ(v["profile"]["exit_type"], "Normal");
    EXPECT_EQ(v["profile"]["exited_cleanly"], true);
    EXPECT_EQ(v["profile"]["name"], "شخصي");
    EXPECT_EQ(v["profile"]["content_settings"]["x"], 1);
    EXPECT_EQ(v["translate"]["enabled"], false);
    EXPECT_EQ(v["translate"]["x"], 2);
    EXPECT_EQ(v["browser"]["window_placement"]["bottom"], 910);
    // get<std::uint64_t> checks that the number came back as the same unsigned integer, not a
    // rounded double.
    EXPECT_EQ(v["big"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(v["f"], 0.5);
    // "profile" or "translate" of the wrong type are replaced, not fatal.
    v = parsed(cleanPreferences(R"({"profile":"x","translate":null})"));
    EXPECT_EQ(v["profile"]["exit_type"], "Normal");
    EXPECT_EQ(v["translate"]["enabled"], false);
}

TEST_F(PathBrowsers, ProfileIsPreparedInPlace) {
    const fs::path profile = root_ / "profile";
    const fs::path prefs = profile / "Default" / "Preferences";
    // Reads the whole file in binary mode. A missing file reads as empty, which parseJson would
    // then reject.
    auto read = [&] {
        std::ifstream in(prefs, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // First start: no profile yet.
    prepareProfile(profile.string());
    auto v = parseJson(read());
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["profile"]["exit_type"], "Normal");
    EXPECT_EQ((*v)["translate"]["enabled"], false);
    // The new Preferences file grants no access to group or others.
    EXPECT_EQ(fs::status(prefs).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    // After a kill: the browser's own settings survive.
    std::ofstream(prefs, std::ios::binary | std::ios::trunc) << R"({"profile":{"exit_type":"Crashed"},"zoom":{"a":1}})";
    // The second call rewrites the existing file. Unknown keys such as zoom must come through.
    prepareProfile(profile.string());
    v = parseJson(read());
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["profile"]["exit_type"], "Normal");
    EXPECT_EQ((*v)["zoom"]["a"], 1);
    // Written whole: nothing but the file is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(profile / "Default"), fs::directory_iterator()), 1);

    // A profile path that cannot hold a folder: nothing happens, nothing fails.
    std::ofstream(root_ / "plainfile") << "x";
    prepareProfile((root_ / "plainfile").string());
    // The plain file is left as a regular file after prepareProfile is given its path.
    EXPECT_TRUE(fs::is_regular_file(root_ / "plainfile"));
}

}  // namespace
}  // namespace dv
