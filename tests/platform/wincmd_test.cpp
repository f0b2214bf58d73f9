#include "platform/wincmd.h"

#include <gtest/gtest.h>

namespace dv {
namespace {

// Every argument must come back unchanged from the command line that the
// child's C runtime splits; cmd.exe's special characters mean nothing here
// because no command interpreter is involved.
TEST(WindowsCommandLine, RoundTrip) {
    const std::vector<std::string> args = {
        "plain",
        "with space",
        "",
        "quote\"inside",
        "\"leading and trailing\"",
        "trailing backslash\\",
        "C:\\Program Files\\",
        "C:\\a\\b",
        "back\\\\\"slashes",
        "a&b|c<d>e",
        "100%PATH%",
        "caret^^x",
        "(parens) & ampersand",
        "تنزيل الفيديو.mp4",
        "--app=http://127.0.0.1:1234/",
        "after_move:DVF|%(filepath)s",
        "\t tab",
    };
    std::string cmd = buildWindowsCommandLine("C:\\Users\\مستخدم\\AppData\\Local\\Dorvala\\engine\\yt-dlp.exe", args);
    auto back = splitWindowsCommandLine(cmd);
    ASSERT_EQ(back.size(), args.size() + 1) << cmd;
    EXPECT_EQ(back[0], "C:\\Users\\مستخدم\\AppData\\Local\\Dorvala\\engine\\yt-dlp.exe");
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(back[i + 1], args[i]) << cmd;
}

TEST(WindowsCommandLine, QuotesOnlyWhenNeeded) {
    EXPECT_EQ(quoteWindowsArg("abc"), "abc");
    EXPECT_EQ(quoteWindowsArg("a&b"), "a&b");
    EXPECT_EQ(quoteWindowsArg(""), "\"\"");
    EXPECT_EQ(quoteWindowsArg("a b"), "\"a b\"");
    EXPECT_EQ(quoteWindowsArg("a\\ b\\"), "\"a\\ b\\\\\"");
    EXPECT_EQ(quoteWindowsArg("a\"b"), "\"a\\\"b\"");
    EXPECT_EQ(buildWindowsCommandLine("C:\\Program Files\\x.exe", {"/select,C:\\a b\\c.mp4"}),
              "\"C:\\Program Files\\x.exe\" \"/select,C:\\a b\\c.mp4\"");
}

}  // namespace
}  // namespace dv
