/*
 * Tests three path checks used on the engine's finished file. isMediaFile judges a path only by
 * its last extension against a media list. isFileDirectlyIn accepts only an existing regular file
 * that sits immediately in a given folder. resolveEnginePath anchors a name the engine printed
 * relative to its staging folder. The FileDirectlyIn fixture builds a real tree in the temp
 * folder, with one file in the job folder, one in a subfolder and one elsewhere, so the checks
 * meet real files and links.
 */
#include "engine/final_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace dv {
namespace {

TEST(IsMediaFile, OnlyMediaExtensions) {
    // Case does not matter; a trailing space or dot, a name that is only ".mp4" and a dot in a
    // folder name all count as no media extension.
    const std::pair<const char*, bool> cases[] = {
        {"/d/clip.mp4", true},
        {"/d/Clip.MP4", true},
        {"/d/song.mp3", true},
        {"/d/song.m4a", true},
        {"/d/a.webm", true},
        {"/d/a.mkv", true},
        {"/d/a.opus", true},
        {"C:\\d\\a b (مضغوط).mp4", true},
        {"/d/gnp.exe.mp4", true},  // only the last extension counts
        {"/d/payload.exe", false},
        {"/d/run.bat", false},
        {"/d/x.lnk", false},
        {"/d/pay.sh", false},
        {"/d/a.cmd", false},
        {"/d/a.scr", false},
        {"/d/a.html", false},
        {"/d/a.mp4.exe", false},
        {"/d/a.mp4 ", false},
        {"/d/a.mp4.", false},
        {"/d/noextension", false},
        {"/d/.mp4", false},  // a hidden name, no extension
        {"/d/a.", false},
        {"", false},
        {"C:\\d.mp4\\payload", false},  // the folder's dot is not the file's
        {"/d.mp4/payload", false},
    };
    for (auto [path, want] : cases) EXPECT_EQ(isMediaFile(path), want) << path;
}

class FileDirectlyIn : public ::testing::Test {
protected:
    void SetUp() override {
        // The random seed and the test name give each test its own folder; remove_all first clears
        // anything an earlier run left there.
        root_ = std::filesystem::temp_directory_path() /
               ("dv-final-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "jobs");
        std::filesystem::create_directories(root_ / "jobs" / "sub");
        std::filesystem::create_directories(root_ / "elsewhere");
        touch(root_ / "jobs" / "clip.mp4");
        touch(root_ / "jobs" / "sub" / "deep.mp4");
        touch(root_ / "elsewhere" / "victim.mp4");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    // The temporary stream writes one byte and closes at the end of the statement, leaving a
    // regular, non-empty file.
    static void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }
    // Paths go through fromFsPath so the checks get the same string form the program passes them.
    std::string at(const std::string& rel) const { return fromFsPath(root_ / rel); }
    std::filesystem::path root_;
};

TEST_F(FileDirectlyIn, OnlyRegularFilesDirectlyInTheFolder) {
    const std::string jobs = at("jobs");
    EXPECT_TRUE(isFileDirectlyIn(at("jobs/clip.mp4"), jobs));
    EXPECT_TRUE(isFileDirectlyIn(at("jobs/clip.mp4"), jobs + "/"));
    // The ".." is resolved before the check, so a path that goes down and back up still lands
    // directly in jobs.
    EXPECT_TRUE(isFileDirectlyIn(at("jobs/sub/../clip.mp4"), jobs));
    EXPECT_FALSE(isFileDirectlyIn(at("elsewhere/victim.mp4"), jobs));
    EXPECT_FALSE(isFileDirectlyIn(at("jobs/../elsewhere/victim.mp4"), jobs));
    EXPECT_FALSE(isFileDirectlyIn(at("jobs/sub/deep.mp4"), jobs));
    EXPECT_FALSE(isFileDirectlyIn(at("jobs/missing.mp4"), jobs));
    EXPECT_FALSE(isFileDirectlyIn(at("jobs/sub"), jobs));
    EXPECT_FALSE(isFileDirectlyIn(at("jobs/clip.mp4"), at("missing")));
    EXPECT_FALSE(isFileDirectlyIn("", jobs));
}

#ifndef _WIN32
TEST_F(FileDirectlyIn, LinksAreNotFollowed) {
    std::error_code ec;
    // A link planted under a title's name, pointing at a file elsewhere.
    std::filesystem::create_symlink(root_ / "elsewhere" / "victim.mp4", root_ / "jobs" / "Title.mp4", ec);
    ASSERT_FALSE(ec);
    EXPECT_FALSE(isFileDirectlyIn(at("jobs/Title.mp4"), at("jobs")));
    // The folder itself reached through a link is still the folder.
    std::filesystem::create_directory_symlink(root_ / "jobs", root_ / "alias", ec);
    ASSERT_FALSE(ec);
    EXPECT_TRUE(isFileDirectlyIn(at("alias/clip.mp4"), at("jobs")));
    EXPECT_TRUE(isFileDirectlyIn(at("jobs/clip.mp4"), at("alias")));
}
#endif

// The engine works in the staging folder and prints its files relative to
// it ("dv00001.mp4", "./dv00001.mp4"); a path it printed whole, or none,
// stays as it is.
TEST(ResolveEnginePath, RelativeToTheWorkingFolder) {
    // "$HOME" is a literal folder name here; the expected paths show resolveEnginePath leaves it
    // unexpanded.
    const std::string staging = joinPath({"/dl", "$HOME", ".dorvala-0123abcd"});
    const std::pair<std::string, std::string> cases[] = {
        {"dv00001.mp4", joinPath({staging, "dv00001.mp4"})},
        {"./dv00001.mp4", joinPath({staging, "dv00001.mp4"})},
        {"././dv00001.mp4", joinPath({staging, "dv00001.mp4"})},
        {staging + "/dv00001.mp4", staging + "/dv00001.mp4"},
        {"", ""},
    };
    for (const auto& [printed, want] : cases) EXPECT_EQ(resolveEnginePath(printed, staging), want) << printed;
}

}  // namespace
}  // namespace dv
