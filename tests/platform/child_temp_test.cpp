/*
 * Tests the per-child temporary folders. childTempOwnerPid reads an owner pid out of a folder
 * name, and makeChildTemp creates a folder under TMPDIR. removeChildTemp and removeAllChildTemps
 * delete them, and sweepDeadChildTemps deletes folders whose named process has ended. Every
 * filesystem test points TMPDIR at a fresh folder through OwnTmp, so every folder made or swept
 * stays inside it and goes when it is removed.
 */
#include "platform/child_temp.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace dv {
namespace {

namespace fs = std::filesystem;

// A pid comes back only for the exact lowercase prefix followed by three numeric fields with
// nothing after. A zero pid, more than a pid's digits, a missing, extra or non-numeric field, or
// any other name gives -1.
TEST(ChildTemp, OwnerPidComesOnlyFromOurOwnNameForm) {
    const struct {
        const char* name;
        long pid;
    } cases[] = {
        {"dorvala-1234-0-5678", 1234},
        {"dorvala-1-22-3", 1},
        {"dorvala-1234-0", -1},
        {"dorvala-1234-0-5678-9", -1},
        {"dorvala-1234-0-x", -1},
        {"dorvala--0-1", -1},
        {"dorvala-0-0-1", -1},
        {"dorvala-12345678901-0-1", -1},  // more digits than a pid has
        {"Dorvala-1234-0-1", -1},
        {"dorvala-1234-0-1 ", -1},
        {"_MEI12345", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(childTempOwnerPid(c.name), c.pid) << c.name;
}

// A system temporary folder of the test's own, by TMPDIR.
struct OwnTmp {
    fs::path dir;
    std::string old;
    // Keeps the caller's TMPDIR and points it at a new folder from mkdtemp. The destructor
    // restores the old value, or unsets it if there was none, and removes the folder with its
    // contents.
    OwnTmp() {
        if (const char* t = std::getenv("TMPDIR")) old = t;
        char tmpl[] = "/tmp/dv-childtemp-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~OwnTmp() {
        if (old.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", old.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The child exits at once and is reaped before returning, so the returned pid names a process that
// has ended.
long deadPid() {
    const pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    int st = 0;
    ::waitpid(p, &st, 0);
    return p;
}

TEST(ChildTemp, MadeForTheOwnerAloneWhateverTheUmask) {
    OwnTmp tmp;
    // With a zero umask nothing would be masked out, so a 0700 result shows the mode does not
    // depend on the umask.
    const mode_t old = ::umask(0);
    const std::string dir = makeChildTemp();
    ::umask(old);
    ASSERT_FALSE(dir.empty());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits and keeps permissions plus the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    removeChildTemp(dir);
    EXPECT_FALSE(fs::exists(dir));
}

TEST(ChildTemp, RemoveAllTakesEveryFolderStillThereAndNoMoreAreMade) {
    OwnTmp tmp;
    // In a child process: after it, this process would make no folder again.
    const pid_t p = ::fork();
    ASSERT_GE(p, 0);
    // The result goes back through the exit status. Success needs both folders gone, even the one
    // with a file left inside, no further folder from makeChildTemp, and an empty TMPDIR.
    if (p == 0) {
        const std::string a = makeChildTemp(), b = makeChildTemp();
        std::ofstream(fs::path(a) / "left.bin") << "x";
        removeChildTemp(b);
        removeAllChildTemps();
        const bool ok = !a.empty() && !fs::exists(a) && !fs::exists(b) && makeChildTemp().empty() && fs::is_empty(tmp.dir);
        ::_exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(p, &st, 0), p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(ChildTemp, SweepTakesOnlyOurFoldersOfProcessesThatAreGone) {
    OwnTmp tmp;
    const long dead = deadPid();
    // Builds names in the parsed form, with the pid as the first number and n as the second.
    const auto named = [&](long pid, int n) { return tmp.dir / ("dorvala-" + std::to_string(pid) + "-" + std::to_string(n) + "-77"); };
    const fs::path gone = named(dead, 0), goneFull = named(dead, 1), running = named(::getppid(), 0), mine = named(::getpid(), 0),
                   other = tmp.dir / "dorvala-x-0-1", file = named(dead, 2), link = named(dead, 3), target = tmp.dir / "kept";
    for (const auto& d : {gone, goneFull, running, mine, other, target}) fs::create_directory(d);
    std::ofstream(goneFull / "python.zip") << "x";
    std::ofstream(file) << "not a folder";
    std::ofstream(target / "keep") << "x";
    fs::create_directory_symlink(target, link);
    fs::path foreign;
    // As root, a folder named for the dead pid but owned by uid 65534 shows that the sweep leaves
    // folders of another owner in place.
    if (::geteuid() == 0) {
        foreign = named(dead, 4);
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }

    // Only gone and goneFull are real folders named for a dead pid, which gives the count of 2.
    // running belongs to the parent, mine to this process, and other has no numeric pid. file is
    // not a folder, and link is a symlink whose target must survive.
    EXPECT_EQ(sweepDeadChildTemps(), 2);
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(fs::exists(goneFull));
    for (const auto& kept : {running, mine, other, file, target / "keep"}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(link));
    if (!foreign.empty()) {
        EXPECT_TRUE(fs::exists(foreign));
    }
}

}  // namespace
}  // namespace dv
