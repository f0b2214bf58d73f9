#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// Output beyond the limit is read to its end (the child never blocks on a
// full pipe and exits normally) but not kept.
TEST(Process, CollectedOutputStopsAtItsLimit) {
    const struct {
        std::size_t limit;
        std::string want;
        bool cut;
    } cases[] = {
        {SIZE_MAX, "", false},  // all of it
        {200000, "", false},    // exactly all of it
        {199999, "", true},
        {10, "0123456789", true},
        {0, "", true},
    };
    for (const auto& c : cases) {
        // 200000 bytes: far more than a pipe holds.
        auto p = Process::start(sh("i=0; while [ $i -lt 20000 ]; do printf 0123456789; i=$((i+1)); done; exit 4"));
        ASSERT_TRUE(p);
        Collected got = collectAll(*p.value(), c.limit);
        EXPECT_EQ(got.exit.code, 4) << c.limit;
        EXPECT_EQ(got.outCut, c.cut) << c.limit;
        EXPECT_EQ(got.out.size(), std::min<std::size_t>(c.limit, 200000)) << c.limit;
        if (!c.want.empty()) {
            EXPECT_EQ(got.out, c.want) << c.limit;
        }
    }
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

// Ended for good: gone, or a zombie that only init has yet to reap.
bool ended(pid_t pid) {
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(st, line);
    return line.empty() || line.find(") Z") != std::string::npos;
}

bool endsSoon(pid_t pid) {
    for (int i = 0; i < 250 && !ended(pid); ++i) std::this_thread::sleep_for(20ms);
    return ended(pid);
}

// True when pid is no child of ours waiting to be reaped.
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// A child that starts a sleeping grandchild and reports "CHILD GRANDCHILD".
struct Family {
    std::unique_ptr<Process> p;
    pid_t child = -1;
    pid_t grandchild = -1;
};

Family startFamily(bool killTree) {
    ProcessSpec s = sh("sleep 60 & echo $$ $!; wait");
    s.killTree = killTree;
    auto p = Process::start(s);
    Family f;
    if (!p) return f;
    f.p = std::move(p.value());
    char buf[64] = {};
    auto n = f.p->readOut(buf, sizeof buf - 1);
    if (n && n.value() > 0) std::sscanf(buf, "%d %d", &f.child, &f.grandchild);
    return f;
}

TEST(Process, DestroyingKillsTheTreeAndReapsIt) {
    Family f = startFamily(true);
    ASSERT_GT(f.grandchild, 0);
    ASSERT_FALSE(ended(f.child));
    f.p.reset();
    // The child is gone and reaped when the destructor returns; what it
    // started goes with it.
    EXPECT_TRUE(ended(f.child));
    EXPECT_TRUE(reaped(f.child));
    EXPECT_TRUE(endsSoon(f.grandchild));
}

TEST(Process, DetachedChildRunsOn) {
    for (bool killTree : {true, false}) {
        ProcessSpec s = sh("echo $$; exec sleep 60");
        s.killTree = killTree;
        auto p = Process::start(s);
        ASSERT_TRUE(p);
        char buf[32] = {};
        ASSERT_TRUE(p.value()->readOut(buf, sizeof buf - 1));
        pid_t pid = std::atoi(buf);
        ASSERT_GT(pid, 0);
        p.value()->detach();
        p.value()->kill();  // no longer ours to kill
        p.value().reset();
        EXPECT_FALSE(ended(pid)) << "killTree " << killTree;
        ::kill(pid, SIGKILL);
        EXPECT_TRUE(endsSoon(pid));
    }
}

// A child with a temporary folder of its own: it exists while the child
// runs, and goes with whatever is in it once the child has ended, by itself
// or killed (what a killed one-file yt-dlp.exe leaves there).
TEST(Process, OwnTemporaryFolderGoesWithTheChild) {
    for (bool kill : {false, true}) {
        ProcessSpec s = sh("mkdir \"$TMPDIR/_MEI4242\" && echo unpacked > \"$TMPDIR/_MEI4242/python.dll\" && "
                           "echo \"$TMPDIR\" && " + std::string(kill ? "exec sleep 60" : "exit 0"));
        s.ownTemp = true;
        s.addEnv = {{"TMPDIR", "/should/be/replaced"}};
        auto p = Process::start(s);
        ASSERT_TRUE(p);
        char buf[512] = {};
        auto n = p.value()->readOut(buf, sizeof buf - 1);
        ASSERT_TRUE(n && n.value() > 0);
        std::string dir(buf);
        dir.erase(dir.find('\n'));
        EXPECT_NE(dir, "/should/be/replaced");
        EXPECT_TRUE(std::ifstream(dir + "/_MEI4242/python.dll").good()) << "kill " << kill;
        if (kill) p.value()->kill();
        ExitInfo e = p.value()->wait();
        EXPECT_EQ(e.signaled, kill);
        EXPECT_NE(::access(dir.c_str(), F_OK), 0) << dir << " is still there; kill " << kill;
    }
}

// A watched input tells a child that read what it was given from one that
// ended first, whether it ended before the write or after it, and however
// it ended.
TEST(Process, WatchedInputTellsWhatTheChildLeftUnread) {
    const std::string line = "https://example.invalid/a\n";
    const struct {
        const char* what;
        const char* script;
        bool endsFirst;   // waited for before the write
        bool killAfter;   // killed after the write, before any read
        std::size_t unread;
    } cases[] = {
        {"read to the end", "cat >/dev/null; exit 5", false, false, 0},
        {"read one line", "read l; exit 0", false, false, 0},
        {"ended before the write", "exit 3", true, false, line.size()},
        {"killed before it read", "sleep 30", false, true, line.size()},
    };
    for (const auto& c : cases) {
        ProcessSpec spec = sh(c.script);
        spec.in = Stdio::Pipe;
        spec.watchIn = true;
        auto p = Process::start(spec);
        ASSERT_TRUE(p) << c.what;
        Process& child = *p.value();
        if (c.endsFirst) (void)child.wait();
        EXPECT_TRUE(child.writeIn(line)) << c.what;
        child.closeIn();
        if (c.killAfter) child.kill();
        (void)collectAll(child);
        auto unread = child.unreadIn();
        ASSERT_TRUE(unread) << c.what;
        EXPECT_EQ(unread.value(), c.unread) << c.what;
    }
    // Unwatched, a write to a child that has ended fails, and nothing can be
    // told of its input. (The program ignores SIGPIPE, as here.)
    std::signal(SIGPIPE, SIG_IGN);
    ProcessSpec spec = sh("exit 0");
    spec.in = Stdio::Pipe;
    auto p = Process::start(spec);
    ASSERT_TRUE(p);
    (void)p.value()->wait();
    EXPECT_FALSE(p.value()->writeIn(line));
    EXPECT_FALSE(p.value()->unreadIn());
}

TEST(Process, OnlyTheStandardStreamsReachAChild) {
    // An inheritable descriptor of this program, as the server's sockets are.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    // Only shell built-ins look: a pipeline or a glob would open
    // descriptors of the shell's own while it lists them.
    auto p = Process::start(sh("if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo inherited; else echo closed; fi; "
                               "n=0; while [ $n -lt 1024 ]; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; n=$((n+1)); done"));
    ASSERT_TRUE(p);
    Collected c = collectAll(*p.value());
    ::close(fd);
    EXPECT_EQ(c.out, "closed\n0 1 2 ");
}

// Ending the program's trees happens once per process, so it runs in a
// child process of the test (a death test that is expected to live).
TEST(ProcessDeathTest, KillChildTreesEndsEveryTreeButLeavesTheRest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int failed = 0;
            Family tree = startFamily(true);
            Family plain = startFamily(false);
            Family detached = startFamily(true);
            if (tree.grandchild <= 0 || plain.grandchild <= 0 || detached.grandchild <= 0) std::_Exit(100);
            detached.p->detach();
            killChildTrees();
            if (!tree.p->wait().signaled) failed |= 1;
            if (!endsSoon(tree.grandchild)) failed |= 2;
            if (ended(plain.child) || ended(plain.grandchild)) failed |= 4;
            if (ended(detached.child) || ended(detached.grandchild)) failed |= 8;
            if (Process::start(sh("exit 0"))) failed |= 16;  // no new trees
            ProcessSpec free = sh("exit 0");
            free.killTree = false;
            if (!Process::start(free)) failed |= 32;
            for (pid_t pid : {plain.grandchild, detached.child, detached.grandchild}) ::kill(pid, SIGKILL);
            std::_Exit(failed);
        },
        testing::ExitedWithCode(0), "");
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
