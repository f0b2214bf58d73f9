// The engine gate that a first start's background extraction closes, and
// what every engine child gets. A shell script stands in for yt-dlp: only
// the gate and the child's start are under test here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <unistd.h>

#include "engine/readiness.h"
#include "engine/runner.h"

namespace dv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EngineGate : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("dv-gate-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        // Records that it ran, then prints what its environment says.
        std::ofstream(root_ / "yt-dlp") << "#!/bin/sh\n"
                                           "echo ran >> '" + (root_ / "ran").string() + "'\n"
                                           "printf '%s|%s' \"$PYTHONIOENCODING\" \"$TMPDIR\"\n";
        fs::permissions(root_ / "yt-dlp", fs::perms::owner_all);
        engineFolder = root_.string();
    }
    void TearDown() override {
        setEngineReady();  // the gate is the program's: leave it as others expect it
        fs::remove_all(root_);
    }
    bool ran() const { return fs::exists(root_ / "ran"); }

    fs::path root_;
};

TEST_F(EngineGate, ReadyByDefaultAndNamedForThePage) {
    EXPECT_EQ(engineStatus().state, EngineState::Ready);
    EXPECT_EQ(engineStateName(EngineState::Preparing), "preparing");
    EXPECT_EQ(engineStateName(EngineState::Ready), "ready");
    EXPECT_EQ(engineStateName(EngineState::Failed), "failed");
}

TEST_F(EngineGate, AChildWaitsWhileTheEngineIsPrepared) {
    setEnginePreparing();
    auto run = std::async(std::launch::async, [] { return runYT(Context::background(), {"--version"}); });
    // Still waiting: nothing has run, however long the extraction takes.
    EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout);
    EXPECT_FALSE(ran());
    setEngineReady();
    RunResult r = run.get();
    EXPECT_FALSE(r.runErr) << r.runErr->text;
    EXPECT_TRUE(ran());
}

TEST_F(EngineGate, AFailedExtractionIsTheChildsError) {
    setEnginePreparing();
    auto run = std::async(std::launch::async, [] { return runYT(Context::background(), {"--version"}); });
    setEngineFailed("مقدرتش أجهّز المحرك: disk full");
    RunResult r = run.get();
    ASSERT_TRUE(r.runErr);
    EXPECT_EQ(r.runErr->text, "مقدرتش أجهّز المحرك: disk full");
    EXPECT_FALSE(ran());
}

TEST_F(EngineGate, TheRequestsEndEndsTheWait) {
    setEnginePreparing();
    auto ctx = Context::withCancel(Context::background());
    auto run = std::async(std::launch::async, [ctx] { return runYT(ctx, {"-J", "http://x/"}); });
    ctx->cancel();
    RunResult r = run.get();
    ASSERT_TRUE(r.runErr);
    EXPECT_EQ(r.runErr->text, Context::canceledText);
    EXPECT_FALSE(ran());
    EXPECT_EQ(engineStatus().state, EngineState::Preparing);
}

TEST_F(EngineGate, EngineChildrenWriteUtf8AndGetATemporaryFolderOfTheirOwn) {
    RunResult r = runYT(Context::background(), {"--version"});
    ASSERT_FALSE(r.runErr) << r.runErr->text;
    const size_t bar = r.out.find('|');
    ASSERT_NE(bar, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, bar), "utf-8");
    const std::string temp = r.out.substr(bar + 1);
    EXPECT_NE(temp, "");
    EXPECT_NE(temp, fs::temp_directory_path().string());
    EXPECT_FALSE(fs::exists(temp)) << "the child's folder stays after its end";
}

}  // namespace
}  // namespace dv
