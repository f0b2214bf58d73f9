#include "desktop/browser.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace dv {
namespace {

namespace fs = std::filesystem;

TEST(Browser, WindowsCandidatesInOrder) {
    auto env = [](const std::string& k) -> std::string {
        if (k == "ProgramFiles") return "C:\\Program Files";
        if (k == "ProgramFiles(x86)") return "C:\\Program Files (x86)";
        if (k == "LOCALAPPDATA") return "C:\\Users\\مستخدم\\AppData\\Local";
        return "";
    };
    EXPECT_EQ(windowsBrowserCandidates(env),
              (std::vector<std::string>{
                  "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                  "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                  "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                  "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
                  "C:\\Users\\مستخدم\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
                  "C:\\Program Files\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
              }));
    // An unset root leaves a relative path of the four parts.
    auto noX86 = [&](const std::string& k) { return k == "ProgramFiles(x86)" ? std::string() : env(k); };
    EXPECT_EQ(windowsBrowserCandidates(noX86)[0], "Microsoft\\Edge\\Application\\msedge.exe");
}

class PathBrowsers : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("dv-browser-" + std::to_string(::getpid()));
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
    }
    void TearDown() override { fs::remove_all(root); }
    void exe(const fs::path& p) {
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    fs::path root;
};

TEST_F(PathBrowsers, OrderAndSkips) {
    exe(root / "b" / "google-chrome");
    exe(root / "b" / "chromium");
    fs::create_directories(root / "a" / "chromium");  // a folder bearing the name is passed over
    std::string path = (root / "a").string() + ":" + (root / "b").string();
    auto c = pathBrowserCandidates(path);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], (root / "b" / "chromium").string());
    EXPECT_EQ(c[1], (root / "b" / "google-chrome").string());
    EXPECT_EQ(firstUsable(c), c[0]);

    fs::create_directories(root / "dir.exe");
    EXPECT_EQ(firstUsable({(root / "missing").string(), (root / "dir.exe").string(), c[1]}), c[1]);
    EXPECT_EQ(firstUsable({}), "");
}

TEST(Browser, AppWindowArguments) {
    EXPECT_EQ(appWindowArgs("http://127.0.0.1:5/", "/d/profile"),
              (std::vector<std::string>{"--app=http://127.0.0.1:5/", "--user-data-dir=/d/profile",
                                        "--window-size=560,900", "--no-first-run", "--no-default-browser-check",
                                        "--lang=ar", "--disable-features=Translate,SpareRendererForSitePerProcess",
                                        "--renderer-process-limit=1"}));
}

}  // namespace
}  // namespace dv
