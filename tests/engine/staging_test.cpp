// A job's staging folder: what make() does with what it finds at its name,
// and that it never removes a folder it did not take, above all one whose
// name could not be read (it may hold a paused run's partial files).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/staging.h"
#include "platform/folder_lock.h"

namespace dv {
namespace {

namespace fs = std::filesystem;

class StagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("dv-staging-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "out");
        folder_ = root_ / "out" / ".dorvala-p0000001";
    }
    void TearDown() override { fs::remove_all(root_); }

    // A paused run's folder: its partial file, as the engine left it.
    void pausedRun() {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "dv00001.mp4.part") << "half of it";
    }
    std::string partial() const {
        std::ifstream in(folder_ / "dv00001.mp4.part");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root_;
    fs::path folder_;
};

// What is at the name before the job: a table of cases.
TEST_F(StagingTest, MakesTheFolderKeepsAPausedRunsAndReplacesAnythingElse) {
    struct Case {
        const char* what;
        void (*before)(const fs::path& folder, const fs::path& root);
        bool partialKept;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, false},
        {"a paused run's folder",
         [](const fs::path& f, const fs::path&) {
             fs::create_directories(f);
             std::ofstream(f / "dv00001.mp4.part") << "half of it";
         },
         true},
        {"a file", [](const fs::path& f, const fs::path&) { std::ofstream(f) << "not a folder"; }, false},
        {"a link to a folder elsewhere",
         [](const fs::path& f, const fs::path& root) {
             fs::create_directories(root / "elsewhere");
             std::ofstream(root / "elsewhere" / "dv00001.mp4.part") << "not ours";
             fs::create_directory_symlink(root / "elsewhere", f);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_);
        fs::create_directories(root_ / "out");
        c.before(folder_, root_);
        {
            Staging staging((root_ / "out").string(), "p0000001");
            ASSERT_TRUE(staging.make().ok());
            EXPECT_FALSE(staging.unreadable());
            EXPECT_EQ(fs::path(staging.path()), folder_);
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder_)));
            EXPECT_EQ(fs::exists(folder_ / "dv00001.mp4.part"), c.partialKept);
            staging.keep();
        }
        // Kept for a resume: still there after the job's end.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder_)));
        EXPECT_EQ(fs::exists(folder_ / "dv00001.mp4.part"), c.partialKept);
        if (fs::exists(root_ / "elsewhere")) {
            std::ifstream in(root_ / "elsewhere" / "dv00001.mp4.part");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not ours") << "the link was followed";
        }
    }
}

TEST_F(StagingTest, AFolderItTookGoesAtTheJobsEnd) {
    pausedRun();
    {
        Staging staging((root_ / "out").string(), "p0000001");
        ASSERT_TRUE(staging.make().ok());
        staging.clear();
        EXPECT_FALSE(fs::exists(folder_));
        fs::create_directories(folder_);  // anything the engine wrote late goes on the way out
    }
    EXPECT_FALSE(fs::exists(folder_));
}

// A name that cannot be read is not a free one: a system that refuses the
// look (on Windows a path past the C runtime's limit, a scanner holding it)
// must not cost the paused run its files, neither in make() nor at the end.
// Only a stand-in can refuse the look here: the tests run as root.
TEST_F(StagingTest, ANameThatCannotBeReadIsLeftAsItIs) {
    pausedRun();
    int asked = 0;
    {
        Staging staging((root_ / "out").string(), "p0000001", [&asked](const std::string&) -> Result<EntryKind> {
            ++asked;
            return Error{"Access is denied."};
        });
        Status s = staging.make();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text, "Access is denied.");
        EXPECT_TRUE(staging.unreadable());
        EXPECT_GT(asked, 1) << "a refusal for a moment is asked again";
        EXPECT_EQ(partial(), "half of it");
        staging.clear();
        EXPECT_EQ(partial(), "half of it");
    }
    EXPECT_EQ(partial(), "half of it");
}

// A missing name, as the platform reports it, is made.
TEST_F(StagingTest, ANameReportedMissingIsMade) {
    Staging staging((root_ / "out").string(), "p0000001", [](const std::string&) -> Result<EntryKind> {
        return Error{"no such file or directory", ErrorKind::NotFound};
    });
    ASSERT_TRUE(staging.make().ok());
    EXPECT_TRUE(fs::is_directory(folder_));
}

// The same job's folder held by another process (a twin instance): make()
// gives up, and nothing of that folder is removed.
TEST_F(StagingTest, AFolderHeldElsewhereIsNotTaken) {
    pausedRun();
    FolderLock other;
    ASSERT_TRUE(other.tryTake(folder_.string()));
    {
        Staging staging((root_ / "out").string(), "p0000001");
        EXPECT_FALSE(staging.make().ok());
        EXPECT_FALSE(staging.unreadable());
        staging.clear();
        EXPECT_EQ(partial(), "half of it");
    }
    EXPECT_EQ(partial(), "half of it");
}

}  // namespace
}  // namespace dv
