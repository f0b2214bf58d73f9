#include "platform/paths.h"
#include "platform/text.h"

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

namespace dv {
namespace {

TEST(PlainText, DropsWhatCannotBeShownAndCutsAtACharacter) {
    const struct {
        std::string in;
        size_t max;
        std::string want;
    } cases[] = {
        {"عنوان عادي", 100, "عنوان عادي"},
        {"a\nb\tc\x7f" "d", 100, "abcd"},
        {"\xE2\x80\xAEgnp.exe", 100, "gnp.exe"},           // U+202E
        {"x\xE2\x81\xA6y\xE2\x81\xA9z\xD8\x9C!", 100, "xyz!"},  // U+2066, U+2069, U+061C
        {"\xE2\x80\x8E\xE2\x80\x8F" "ok", 100, "ok"},       // U+200E, U+200F
        {"bad\xff\xc0\xafutf8", 100, "badutf8"},
        {"\xed\xa0\x80surrogate", 100, "surrogate"},
        {"عنوان", 5, "عن"},  // two letters of two bytes each fit in five
        {"😀😀", 7, "😀"},
    };
    for (const auto& c : cases) EXPECT_EQ(plainText(c.in, c.max), c.want) << c.in;
}

}  // namespace
}  // namespace dv
