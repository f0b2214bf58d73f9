#include "platform/process.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/context.h"

namespace dv {
namespace {

using namespace std::chrono_literals;

ProcessSpec sh(const std::string& script) {
    // A test-only child: the POSIX shell stands in for an engine program.
    ProcessSpec s;
    s.exe = "/bin/sh";
    s.args = {"-c", script};
    s.out = Stdio::Pipe;
    s.err = Stdio::Pipe;
    return s;
}

TEST(Process, CollectsBothStreamsWithoutStalling) {
    // Much more than a pipe holds on each stream, written interleaved.
    auto p = Process::start(sh("i=0; while [ $i -lt 2000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done; exit 3"));
    ASSERT_TRUE(p);
    Collected c = collectAll(*p.value());
    EXPECT_EQ(c.exit.code, 3);
    EXPECT_NE(c.out.find("out1999\n"), std::string::npos);
    EXPECT_NE(c.err.find("err1999\n"), std::string::npos);
}

TEST(Process, ArgumentsAndAddedEnvironmentArriveUnchanged) {
    ProcessSpec s;
    s.exe = "/usr/bin/printf";
    s.args = {"%s|%s|", "a b&c;$HOME", "مرحبا \"x\""};
    s.out = Stdio::Pipe;
    auto p = Process::start(s);
    ASSERT_TRUE(p);
    EXPECT_EQ(collectAll(*p.value()).out, "a b&c;$HOME|مرحبا \"x\"|");

    ::setenv("DV_TEST_VAR", "inherited", 1);
    ProcessSpec e = sh("printf %s \"$DV_TEST_VAR\"");
    e.addEnv = {{"DV_TEST_VAR", "added"}};
    auto q = Process::start(e);
    ASSERT_TRUE(q);
    EXPECT_EQ(collectAll(*q.value()).out, "added");
}

TEST(Process, MissingProgramFailsToStart) {
    ProcessSpec s;
    s.exe = "/nonexistent/yt-dlp";
    auto p = Process::start(s);
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().text.find("/nonexistent/yt-dlp"), std::string::npos);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Process, KillTakesGrandchildrenToo) {
    // The child starts a grandchild (as yt-dlp starts ffmpeg) and reports its pid.
    auto p = Process::start(sh("sleep 60 & echo $!; wait"));
    ASSERT_TRUE(p);
    char buf[64] = {};
    auto n = p.value()->readOut(buf, sizeof buf - 1);
    ASSERT_TRUE(n && n.value() > 0);
    pid_t grandchild = static_cast<pid_t>(std::stol(buf));
    ASSERT_TRUE(alive(grandchild));

    auto ctx = Context::withCancel(Context::background());
    KillOnDone bind(ctx, *p.value());
    ctx->cancel();
    ExitInfo e = p.value()->wait();
    EXPECT_TRUE(e.signaled);
    for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
    // A zombie still answers kill(0) until its parent (init) reaps it.
    std::ifstream st("/proc/" + std::to_string(grandchild) + "/stat");
    std::string line;
    std::getline(st, line);
    EXPECT_TRUE(line.empty() || line.find(") Z") != std::string::npos) << line;
}

TEST(Context, DeadlineCancelAndParent) {
    auto parent = Context::withCancel(Context::background());
    auto child = Context::withTimeout(parent, 50ms);
    EXPECT_FALSE(child->done());
    EXPECT_TRUE(child->waitFor(5s));
    EXPECT_EQ(child->err(), Context::deadlineText);
    EXPECT_FALSE(parent->done());

    auto c2 = Context::withTimeout(parent, 1h);
    int fired = 0;
    c2->onDone([&] { ++fired; });
    parent->cancel();
    EXPECT_TRUE(c2->done());
    EXPECT_EQ(c2->err(), Context::canceledText);
    EXPECT_EQ(fired, 1);
    c2->cancel();
    EXPECT_EQ(fired, 1);

    // Registering on an ended context runs at once.
    c2->onDone([&] { ++fired; });
    EXPECT_EQ(fired, 2);

    auto expired = Context::withDeadline(Context::background(), Context::Clock::now() - 1s);
    EXPECT_TRUE(expired->done());
}

TEST(Context, EndedContextStopsAChildQuickly) {
    auto ctx = Context::withTimeout(Context::background(), 100ms);
    auto p = Process::start(sh("sleep 30"));
    ASSERT_TRUE(p);
    KillOnDone bind(ctx, *p.value());
    ExitInfo e = p.value()->wait();
    EXPECT_TRUE(e.signaled);
    EXPECT_TRUE(ctx->done());
}

}  // namespace
}  // namespace dv
