/*
 * Tests the path helpers that take the target system as an argument, plus baseName,
 * extendedLengthPath and plainText. plainText strips characters that cannot be shown and cuts text
 * to a byte limit. Cases mix Arabic and emoji so that bytes, characters and UTF-16 units all
 * differ.
 */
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

// Empty parts are dropped, and repeated or trailing separators collapse. ".." removes the segment
// before it but never climbs above a root. On Windows "/" becomes "\" and a UNC root keeps its
// leading pair. A relative start keeps its leftover "..", so "a" joined with "../../b" gives
// "../b".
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
    // Cleaning empty text gives ".", a bare file name's parent is ".", and a lone drive "C:" stays
    // as it is.
    EXPECT_EQ(cleanPathFor(false, ""), ".");
    EXPECT_EQ(cleanPathFor(false, "a/./b/"), "a/b");
    EXPECT_EQ(cleanPathFor(true, "C:"), "C:");
    EXPECT_EQ(parentPathFor(false, "/a/b/c.mp4"), "/a/b");
    EXPECT_EQ(parentPathFor(true, "C:\\a b\\c.mp4"), "C:\\a b");
    EXPECT_EQ(parentPathFor(false, "c.mp4"), ".");
    // baseName takes no system flag and splits on either separator.
    EXPECT_EQ(baseName("C:\\x\\y.mp4"), "y.mp4");
    EXPECT_EQ(baseName("/x/y.mp4"), "y.mp4");
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

// Control characters, bidirectional marks, invalid UTF-8 and encoded surrogates are dropped before
// the cut. The cut never splits a character: one four-byte emoji fits in 7 bytes, and the second
// would need 8.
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

namespace dv {
namespace {

// A "\\?\" prefix is added only to long drive and UNC paths, measured in UTF-16 units rather than
// bytes after cleaning. Relative paths, rooted paths without a drive, device paths and paths
// already in the form pass through unchanged.
TEST(Paths, ExtendedLengthFormOnlyForLongAbsolutePaths) {
    // 60 Arabic letters and a separator: 61 UTF-16 units, 121 bytes.
    const std::string part(std::string("\\") + [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "م";
        return s;
    }());
    // "C:" plus four parts is 246 units but 486 bytes, which checks that units, not bytes, decide.
    const std::string four = part + part + part + part;  // 244 units
    const std::string five = four + part;                // 305 units
    struct Case {
        const char* what;
        std::string in, want;
    };
    // A UNC path swaps its leading "\\" for "\\?\UNC\", and a "/" with ".." is cleaned to "C:\y"
    // before the prefix goes on.
    const Case cases[] = {
        {"short drive path: unchanged", "C:\\Users\\x\\a.mp4", "C:\\Users\\x\\a.mp4"},
        {"244 units, more than 248 bytes: still short", "C:" + four, "C:" + four},
        {"248 units and more: the \\\\?\\ form", "C:" + four + "\\abc.mp4", "\\\\?\\C:" + four + "\\abc.mp4"},
        {"long, with / and ..: cleaned first", "C:/x/../y" + five, "\\\\?\\C:\\y" + five},
        {"long UNC path", "\\\\server\\share" + five, "\\\\?\\UNC\\server\\share" + five},
        {"long path already in the form", "\\\\?\\C:" + five, "\\\\?\\C:" + five},
        {"long device path", "\\\\.\\C:" + five, "\\\\.\\C:" + five},
        {"long relative path: left to the system", "Downloads" + five, "Downloads" + five},
        {"long rooted path without a drive", five, five},
    };
    for (const auto& c : cases) EXPECT_EQ(extendedLengthPath(c.in), c.want) << c.what;
    // Non-BMP letters count twice, as UTF-16 counts them: 62 emoji after
    // "C:\" are 127 units (below the limit), 124 are 251 (over it).
    std::string emoji62 = "C:\\", emoji124 = "C:\\";
    for (int i = 0; i < 62; ++i) emoji62 += "🎬";
    for (int i = 0; i < 124; ++i) emoji124 += "🎬";
    EXPECT_EQ(extendedLengthPath(emoji62), emoji62);
    EXPECT_EQ(extendedLengthPath(emoji124), "\\\\?\\" + emoji124);
}

}  // namespace
}  // namespace dv
