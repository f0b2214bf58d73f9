#include "engine/download_args.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace dv {
namespace {

using Args = std::vector<std::string>;

TEST(ChoiceItems, ByKindAndValue) {
    const struct {
        std::string kind, value;
        Args want;
    } cases[] = {
        {"video", "1080",
         {"-f", "bv*[height<=1080]+ba/b[height<=1080]/b", "-S", "res,vcodec:h264,acodec:m4a", "--merge-output-format",
          "mp4"}},
        {"video", "best", {"-f", "bv*+ba/b", "--merge-output-format", "mp4"}},
        {"", "best", {"-f", "bv*+ba/b", "--merge-output-format", "mp4"}},
        {"video", "Best",  // compared exactly: taken as a height, inserted as received
         {"-f", "bv*[height<=Best]+ba/b[height<=Best]/b", "-S", "res,vcodec:h264,acodec:m4a", "--merge-output-format",
          "mp4"}},
        {"audio", "mp3", {"-f", "ba/b", "-x", "--audio-format", "mp3", "--audio-quality", "192K"}},
        {"audio", "m4a", {"-f", "ba[ext=m4a]/ba/b", "-x", "--audio-format", "m4a"}},
        {"audio", "MP3", {"-f", "ba[ext=m4a]/ba/b", "-x", "--audio-format", "m4a"}},
        {"audio", "", {"-f", "ba[ext=m4a]/ba/b", "-x", "--audio-format", "m4a"}},
        {"Audio", "mp3",
         {"-f", "bv*[height<=mp3]+ba/b[height<=mp3]/b", "-S", "res,vcodec:h264,acodec:m4a", "--merge-output-format",
          "mp4"}},
    };
    for (const auto& c : cases) EXPECT_EQ(choiceItems(c.kind, c.value), c.want) << c.kind << "/" << c.value;
}

const Args fixedHead = {
    "--no-playlist",
    "--no-warnings",
    "--newline",
    "--windows-filenames",
    "--ffmpeg-location",
    "/data/engine",
    "--no-mtime",
    "--abort-on-unavailable-fragments",
    "-P",
    "home:.",
    "-o",
    "dv%(autonumber)s.%(ext)s",
    "--replace-in-metadata",
    "title",
    "[\\u200e\\u200f\\u061c\\u202a-\\u202e\\u2066-\\u2069]",
    "",
    "--replace-in-metadata",
    "title",
    "[\\r\\n]+",
    " ",
    "--progress-template",
    "download:DVP|%(progress.downloaded_bytes)s|%(progress.total_bytes)s|%(progress.total_bytes_estimate)s|"
    "%(progress._speed_str)s|%(progress._eta_str)s|%(info.ext)s",
    "--print-to-file",
    "after_move:DVF|%(filepath)s",
};

TEST(DownloadArgs, WholeList) {
    const struct {
        std::string kind, value, printFile;
        Args tail;
    } cases[] = {
        {"video", "1080", "/tmp/dv-final.txt",
         {"/tmp/dv-final.txt", "--print-to-file", "after_move:DVT|%(title)s", "/tmp/dv-final.txt", "--print-to-file",
          "after_move:DVH|%(height)s", "/tmp/dv-final.txt", "-f", "bv*[height<=1080]+ba/b[height<=1080]/b", "-S", "res,vcodec:h264,acodec:m4a",
          "--merge-output-format", "mp4", "https://example.com/watch?v=1"}},
        {"audio", "mp3", "C:\\Users\\100%\\final 50%%.txt",
         {"C:\\Users\\100%%\\final 50%%%%.txt", "--print-to-file", "after_move:DVT|%(title)s",
          "C:\\Users\\100%%\\final 50%%%%.txt", "--print-to-file", "after_move:DVH|%(height)s",
          "C:\\Users\\100%%\\final 50%%%%.txt", "-f", "ba/b", "-x", "--audio-format", "mp3", "--audio-quality", "192K",
          "https://example.com/watch?v=1"}},
    };
    for (const auto& c : cases) {
        Args want = fixedHead;
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(downloadArgs("/data/engine", ".", c.kind, c.value, "https://example.com/watch?v=1",
                               c.printFile),
                  want)
            << c.kind << "/" << c.value;
    }
}

// The one "-P" is the folder as engineHomeFor gives it.
TEST(DownloadArgs, OneHomeFolder) {
    Args a = downloadArgs("/e", ".", "video", "best", "https://a", "/p");
    auto at = std::find(a.begin(), a.end(), "-P");
    ASSERT_NE(at, a.end());
    EXPECT_EQ(*(at + 1), "home:.");
    EXPECT_EQ(std::count(a.begin(), a.end(), "-P"), 1);
}

// The staging folder is the engine's working folder and is named ".": no
// folder of the user's goes through the engine's expansion of "~" and
// variables. What "." becomes there is checked against the engine itself by
// the system test of such folders. Only a Windows folder too long to be a
// working folder goes whole, written for the Windows expansion.
TEST(DownloadArgs, EngineHome) {
    const std::string shortWin = "C:\\Users\\a\\%OS% $HOME\\.dorvala-0123abcd";
    std::string edge = "C:\\";
    while (edge.size() < windowsWorkDirLimit) edge += "x";
    std::string longWin = "C:\\";
    // Arabic letters: two bytes of UTF-8 but one UTF-16 unit each.
    while (longWin.size() < windowsWorkDirLimit + 100) longWin += "\xd9\x85";
    ASSERT_LE(utf16Length(longWin), windowsWorkDirLimit);
    const std::string tooLong = edge + "\\%OS%";
    const struct {
        bool windows;
        std::string staging, workDir, home;
    } cases[] = {
        {false, "/home/a/$HOME/~x/.dorvala-0123abcd", "/home/a/$HOME/~x/.dorvala-0123abcd", "."},
        {false, "/" + std::string(400, 'x'), "/" + std::string(400, 'x'), "."},
        {true, shortWin, shortWin, "."},
        {true, edge, edge, "."},
        {true, longWin, longWin, "."},
        {true, tooLong, "", edge + "\\%%OS%%"},
    };
    for (const auto& c : cases) {
        const EngineHome h = engineHomeFor(c.windows, c.staging);
        EXPECT_EQ(h.workDir, c.workDir) << c.staging;
        EXPECT_EQ(h.home, c.home) << c.staging;
    }
}

// Each row's literal gives the path back through Python's ntpath.expandvars
// with OS and HOME set (checked with CPython 3.11): "%" and "$" doubled, and
// nothing touched between single quotes, where nothing is expanded.
TEST(DownloadArgs, WindowsExpansionLiteral) {
    const struct {
        std::string path, literal;
    } cases[] = {
        {"C:\\Users\\a\\b", "C:\\Users\\a\\b"},
        {"C:\\Users\\a\\%OS%", "C:\\Users\\a\\%%OS%%"},
        {"C:\\x\\cost $$ and %%", "C:\\x\\cost $$$$ and %%%%"},
        {"C:\\x\\$HOME\\${HOME}", "C:\\x\\$$HOME\\$${HOME}"},
        {"C:\\100% and $5", "C:\\100%% and $$5"},
        {"C:\\it's %OS%", "C:\\it's %OS%"},
        {"C:\\'a %OS%'\\b %OS% 'c", "C:\\'a %OS%'\\b %%OS%% 'c"},
        {"C:\\a'%OS%'b$HOME", "C:\\a'%OS%'b$$HOME"},
        {"C:\\''%OS%", "C:\\''%%OS%%"},
    };
    for (const auto& c : cases) EXPECT_EQ(windowsExpansionLiteral(c.path), c.literal) << c.path;
}

// What a list item and a subtitle language add: exactly one video of the
// list by its number, or "--no-playlist" for a link of one video; the
// subtitle arguments only for a video with a language.
TEST(DownloadArgs, ItemAndSubtitles) {
    const struct {
        std::string name, kind;
        DownloadPicks picks;
        Args head, tail;  // the first arguments; the ones between the choice and the link
    } cases[] = {
        {"one video", "video", {}, {"--no-playlist"}, {}},
        {"list item", "video", {2, "", false}, {"--yes-playlist", "--playlist-items", "2"}, {}},
        {"list item 500, audio", "audio", {500, "", false}, {"--yes-playlist", "--playlist-items", "500"}, {}},
        {"own Arabic subtitles", "video", {0, "ar", false}, {"--no-playlist"}, {"--sub-langs", "ar", "--embed-subs"}},
        {"automatic subtitles", "video", {3, "en-US", true}, {"--yes-playlist", "--playlist-items", "3"},
         {"--write-auto-subs", "--sub-langs", "en-US", "--embed-subs"}},
        {"audio keeps no subtitles", "audio", {0, "ar", true}, {"--no-playlist"}, {}},
    };
    for (const auto& c : cases) {
        Args a = downloadArgs("/e", ".", c.kind, c.kind == "audio" ? "mp3" : "best", "https://a/list", "/p", c.picks);
        EXPECT_EQ(Args(a.begin(), a.begin() + static_cast<long>(c.head.size())), c.head) << c.name;
        EXPECT_EQ(std::count(a.begin(), a.end(), "--no-playlist") + std::count(a.begin(), a.end(), "--yes-playlist"), 1)
            << c.name;
        const Args choice = choiceItems(c.kind, c.kind == "audio" ? "mp3" : "best");
        auto at = std::search(a.begin(), a.end(), choice.begin(), choice.end());
        ASSERT_NE(at, a.end()) << c.name;
        EXPECT_EQ(Args(at + static_cast<long>(choice.size()), a.end() - 1), c.tail) << c.name;
        EXPECT_EQ(a.back(), "https://a/list") << c.name;
    }
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

// The user's speed limit reaches yt-dlp in KiB/s, before the link; none
// without one.
TEST(DownloadArgs, SpeedLimit) {
    DownloadPicks picks;
    auto none = downloadArgs("/e", ".", "video", "best", "https://a", "/p", picks);
    EXPECT_EQ(std::find(none.begin(), none.end(), "--limit-rate"), none.end());
    picks.limitKiB = 250;
    auto limited = downloadArgs("/e", ".", "video", "best", "https://a", "/p", picks);
    auto at = std::find(limited.begin(), limited.end(), "--limit-rate");
    ASSERT_NE(at, limited.end());
    ASSERT_NE(at + 1, limited.end());
    EXPECT_EQ(*(at + 1), "250K");
    EXPECT_EQ(limited.back(), "https://a");
}

}  // namespace
}  // namespace dv
