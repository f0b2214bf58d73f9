#include <cstdlib>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/dirs.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/platform.h"

namespace dv {
namespace {

TEST(Config, Decoding) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"dir":"/x/y"})", "/x/y"},
        {R"({"DIR":"/caps"})", "/caps"},
        {R"({"Dir":"/mixed","other":1})", "/mixed"},
        {R"({"dir":""})", ""},
        {R"({"dir":5})", ""},
        {R"({"dir":null})", ""},
        {R"({"dir":"/x",})", ""},
        {R"(not json)", ""},
        {"", ""},
        {R"({"dir":"a\u0026b"})", "a&b"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(decodeCfgDir(text), want) << text;
}

TEST(Config, RoundTripKeepsEveryCharacter) {
    for (std::string dir : {"C:\\Users\\مستخدم\\Downloads\\دورفالا", "/tmp/a&b <c>", "\"quoted\"\\"}) {
        EXPECT_EQ(decodeCfgDir(encodeCfg(dir)), dir);
    }
    EXPECT_EQ(encodeCfg("a&b"), R"({"dir":"a\u0026b"})");
    EXPECT_EQ(encodeCfg("C:\\x"), R"({"dir":"C:\\x"})");
}

TEST(Config, PortReadsBackAndNeverSpoilsTheFolder) {
    EXPECT_EQ(encodeCfg("/d", 8080), R"({"dir":"/d","port":8080})");
    EXPECT_EQ(encodeCfg("", 8080), R"({"port":8080})");
    EXPECT_EQ(decodeCfgDir(encodeCfg("/d", 8080)), "/d");
    const std::pair<const char*, std::int64_t> cases[] = {
        {R"({"dir":"/d","port":8080})", 8080},
        {R"({"PORT":1})", 1},
        {R"({"port":65535})", 65535},
        {R"({"port":65536})", 0},
        {R"({"port":0})", 0},
        {R"({"port":-5})", 0},
        {R"({"port":80.5})", 0},
        {R"({"port":"8080"})", 0},
        {R"({"dir":"/d"})", 0},
        {"not json", 0},
    };
    for (auto [text, want] : cases) EXPECT_EQ(decodeCfgPort(text), want) << text;
    // A port of the wrong type leaves the folder as it was.
    EXPECT_EQ(decodeCfgDir(R"({"dir":"/d","port":"x"})"), "/d");
}

// loadCfg on what may sit at the settings file's place.
class LoadCfg : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = dataDir;
        root_ = std::filesystem::temp_directory_path() /
               ("dv-loadcfg-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        dataDir = fromFsPath(root_);
        cfg_ = root_ / "config.json";
    }
    void TearDown() override {
        dataDir = saved_;
        std::filesystem::remove_all(root_);
    }
    void write(const std::string& text) { std::ofstream(cfg_, std::ios::binary) << text; }
    std::string saved_;
    std::filesystem::path root_, cfg_;
};

TEST_F(LoadCfg, SavedAbsoluteFolderOrTheDefault) {
    const std::string abs = isWindows ? "C:\\Videos" : "/srv/videos";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"dir":")" + abs + R"("})", isWindows ? "C:\\Videos" : "/srv/videos"},
        {R"({"dir":"relative/videos"})", defaultDownloadDir()},  // once saved by a request
        {R"({"dir":"."})", defaultDownloadDir()},
        {R"({"dir":"temp:/x"})", defaultDownloadDir()},
        {R"({"dir":""})", defaultDownloadDir()},
        {"garbage", defaultDownloadDir()},
    };
    for (const auto& [text, want] : cases) {
        write(text);
        EXPECT_EQ(loadCfg(), want) << text;
    }
    std::filesystem::remove(cfg_);
    EXPECT_EQ(loadCfg(), defaultDownloadDir());
}

TEST_F(LoadCfg, OnlyARegularFileOfASaneSizeIsRead) {
    const std::string abs = isWindows ? "C:\\Videos" : "/srv/videos";
    // Valid JSON, padded with white space far beyond any folder path.
    write(R"({"dir":")" + abs + R"("})" + std::string(1 << 20, ' '));
    EXPECT_EQ(loadCfg(), defaultDownloadDir());
    std::filesystem::remove(cfg_);
    std::filesystem::create_directory(cfg_);
    EXPECT_EQ(loadCfg(), defaultDownloadDir());
}

// Saving the page's settings says whether the file was written: a folder in
// its place cannot be replaced by a file, so nothing is saved, and the
// answer is the user's sentence with the system's words as details.
TEST_F(LoadCfg, SettingsNotWrittenIsAnErrorNotASilentSuccess) {
    Settings s;
    s.speedLimit = 500;
    s.theme = "light";
    ASSERT_TRUE(saveSettings(s));
    EXPECT_EQ(loadSettings().speedLimit, 500);
    EXPECT_EQ(loadSettings().theme, "light");

    std::filesystem::remove(cfg_);
    std::filesystem::create_directory(cfg_);
    s.speedLimit = 900;
    Status saved = saveSettings(s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, msg::settingsNotSaved);
    EXPECT_FALSE(saved.error().details.empty());
    EXPECT_TRUE(std::filesystem::is_directory(cfg_));
    EXPECT_EQ(loadSettings().speedLimit, 0) << "nothing was saved";
}

#ifndef _WIN32
TEST_F(LoadCfg, AFifoDoesNotBlock) {
    ASSERT_EQ(::mkfifo(cfg_.c_str(), 0600), 0);
    auto got = std::async(std::launch::async, [] { return loadCfg(); });
    if (got.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Let the blocked read go so that the test can end, then fail.
        int fd = ::open(cfg_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "loadCfg blocked on a FIFO";
    }
    EXPECT_EQ(got.get(), defaultDownloadDir());
}
#endif

TEST(Config, DefaultFolderFromTheSystemsDownloads) {
    const char* old = std::getenv("HOME");
    const std::string saved = old ? old : "";
    ::setenv("HOME", "/home/مستخدم", 1);
    // Where Windows says Downloads is (moved, or kept by OneDrive) wins; the
    // home folder's "Downloads" is the rule when it says nothing.
    EXPECT_EQ(defaultDownloadDirIn("/mnt/OneDrive/التنزيلات"), "/mnt/OneDrive/التنزيلات/دورفالا");
    EXPECT_EQ(defaultDownloadDirIn(""), "/home/مستخدم/Downloads/دورفالا");
    EXPECT_EQ(defaultDownloadDir(), "/home/مستخدم/Downloads/دورفالا");  // Linux: no known folder
    if (old) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");
}

}  // namespace
}  // namespace dv
