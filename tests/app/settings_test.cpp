#include <cstdlib>
#include <gtest/gtest.h>

#include "app/dirs.h"
#include "app/lockfile.h"
#include "app/watchdog.h"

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

TEST(Lock, Form) {
    EXPECT_EQ(encodeLock({4321, "abc"}), R"({"port":4321,"token":"abc"})");
    auto l = decodeLock(R"({"token":"t","extra":[1],"port":99})");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->Port, 99);
    EXPECT_EQ(l->Token, "t");
    auto empty = decodeLock("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Port, 0);
    for (const char* bad : {"", "garbage", R"({"port":"1"})", R"({"port":1.5})"}) EXPECT_FALSE(decodeLock(bad)) << bad;
}

TEST(Watchdog, DecisionOnAFakeClock) {
    using namespace std::chrono_literals;
    struct Case {
        bool active, pinged;
        std::chrono::seconds sinceStart, sincePing;
        bool end;
    };
    const Case cases[] = {
        {false, false, 90s, 90s, false},    // the limit itself is not "more than"
        {false, false, 91s, 91s, true},
        {false, true, 1000s, 240s, false},
        {false, true, 1000s, 241s, true},
        {false, true, 91s, 10s, false},     // once pinged, the start no longer matters
        {true, false, 1000s, 1000s, false}, // an active job holds it back
        {true, true, 1000s, 1000s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(idleShouldEnd(c.active, c.pinged, c.sinceStart, c.sincePing), c.end)
            << c.active << c.pinged << c.sinceStart.count() << " " << c.sincePing.count();
}

}  // namespace
}  // namespace dv
