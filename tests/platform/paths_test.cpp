#include "platform/paths.h"

#include <gtest/gtest.h>

namespace dv {
namespace {

struct JoinCase {
    bool windows;
    std::vector<std::string> parts;
    std::string want;
};

TEST(Paths, JoinDropsEmptyElementsAndCleans) {
    const JoinCase cases[] = {
        {false, {"/home/u", ".local", "share"}, "/home/u/.local/share"},
        {false, {"", ".local", "share", "Dorvala"}, ".local/share/Dorvala"},
        {false, {"/a/", "/b//", "c/"}, "/a/b/c"},
        {false, {"/a", "..", "b"}, "/b"},
        {false, {"/", ".."}, "/"},
        {false, {"a", "../../b"}, "../b"},
        {false, {"", ""}, ""},
        {false, {"/x", "دورفالا"}, "/x/دورفالا"},
        {true, {"C:\\Program Files (x86)", "Microsoft", "Edge", "Application", "msedge.exe"},
         "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"},
        {true, {"", "Google", "Chrome", "Application", "chrome.exe"}, "Google\\Chrome\\Application\\chrome.exe"},
        {true, {"C:/Users/u/", "AppData//Local"}, "C:\\Users\\u\\AppData\\Local"},
        {true, {"C:\\a", "..", "..", "b"}, "C:\\b"},
        {true, {"\\\\server\\share", "x"}, "\\\\server\\share\\x"},
        {true, {"C:\\Users\\مستخدم", "Downloads", "دورفالا"}, "C:\\Users\\مستخدم\\Downloads\\دورفالا"},
    };
    for (const auto& c : cases) EXPECT_EQ(joinPathFor(c.windows, c.parts), c.want) << c.want;
}

TEST(Paths, CleanAndParent) {
    EXPECT_EQ(cleanPathFor(false, ""), ".");
    EXPECT_EQ(cleanPathFor(false, "a/./b/"), "a/b");
    EXPECT_EQ(cleanPathFor(true, "C:"), "C:");
    EXPECT_EQ(parentPathFor(false, "/a/b/c.mp4"), "/a/b");
    EXPECT_EQ(parentPathFor(true, "C:\\a b\\c.mp4"), "C:\\a b");
    EXPECT_EQ(parentPathFor(false, "c.mp4"), ".");
    EXPECT_EQ(baseName("C:\\x\\y.mp4"), "y.mp4");
    EXPECT_EQ(baseName("/x/y.mp4"), "y.mp4");
}

}  // namespace
}  // namespace dv
