// Child processes: an argument list (never a shell), added environment,
// standard input, output and error each on the null device or a pipe. Children that may start children of their own get a
// process group (POSIX) or a kill-on-close job object (Windows), so that
// kill() takes the whole tree down. No descriptor or handle of this program
// reaches a child but its three standard streams.
//
// Lifetime: a child never outlives its Process by accident (the destructor
// kills the tree and reaps it) unless it was detached, and a tree never
// outlives the program, however the program ends: on Windows the job closes
// with the program; on POSIX a reaper process kills the groups (see
// enableChildReaper).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/result.h"

namespace dv {

enum class Stdio { Null, Pipe };

struct ProcessSpec {
    std::string exe;                 // a full path, or a bare name (see systemProgramPath)
    std::vector<std::string> args;   // without the program name
    std::vector<std::pair<std::string, std::string>> addEnv;  // after the inherited ones, winning over them
    Stdio in = Stdio::Null;   // a pipe: written with writeIn, ended with closeIn
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
    bool hidden = false;    // Windows: main window hidden, no console window
    bool killTree = true;   // a group/job of its own, killed whole, never outliving the program
    // A temporary folder of its own (TEMP and TMP on Windows, TMPDIR
    // elsewhere), removed with whatever is in it once the child has ended,
    // killed or not (see platform/child_temp.h).
    bool ownTemp = false;
    // With in = Pipe: the read end of the input pipe is kept here as well,
    // so that unreadIn() can tell what the child left unread, however it
    // ended. A write then does not fail once the child has ended; what is
    // written must fit the pipe's buffer (inPipeRoom), or it would wait for
    // a reader that is gone.
    bool watchIn = false;
    // The child's working folder; empty keeps ours. Lets a child be handed
    // a folder as a relative path when it would reinterpret an absolute one.
    std::string workDir;
};

// What an input pipe takes without a reader at work, on every system.
inline constexpr std::size_t inPipeRoom = 4096;

// A bare program name (no folder part) is a program of the system. On
// Windows it is taken from the system folders only, never from PATH, this
// program's folder or the current folder, where a planted copy could stand
// in for it: "explorer.exe" from the Windows folder, "powershell.exe" from
// System32\WindowsPowerShell\v1.0, any other name (".exe" added when it
// has no extension) from System32. Elsewhere a bare name is looked up on
// PATH, as a shell does, and this returns it unchanged.
std::string systemProgramPath(const std::string& name);

struct ExitInfo {
    int code = -1;          // exit status; -1 when it died of a signal
    bool signaled = false;
};

class Process {
public:
    // Kills the child and everything it started and reaps it, unless it was
    // waited for or detached.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    static Result<std::unique_ptr<Process>> start(const ProcessSpec& spec);

    // Reads the stdout / stderr pipe: the count read, 0 at the end of the stream.
    Result<size_t> readOut(char* buf, size_t len);
    Result<size_t> readErr(char* buf, size_t len);

    // Writes all of data to the standard input pipe (an error when the child
    // has closed it or ended), and ends that stream; no-ops without a pipe.
    Status writeIn(std::string_view data);
    void closeIn();
    // With watchIn: how many of the bytes written to standard input the
    // child has not read (yet). After its end, more than 0 means that it
    // never came to the end of its input.
    Result<size_t> unreadIn();

    // Waits for the child to exit (once; later calls return the same).
    ExitInfo wait();
    // Kills the child and everything it started. Safe from any thread, at any
    // time; a detached child is no longer ours to kill.
    void kill();
    // Leaves the child running on its own, for good: neither this object nor
    // the program's end kills it any more; it is reaped in the background.
    void detach();

private:
    Process() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Kills every tree (killTree child and what it started) that is still
// running, at once, and refuses to start new ones: the program is ending.
// Detached children and those started without killTree are left alone.
void killChildTrees();

// POSIX: from the first killTree child on, a small reaper process watches
// this program and kills the groups of its live trees when it dies, a
// SIGKILL included. The reaper is this same executable started again with
// reaperFlag as its only argument; main() hands such a start to
// runChildReaper. Only the program itself enables it (a test executable is
// no reaper). No-ops on Windows, where the kill-on-close jobs do this.
inline constexpr const char* reaperFlag = "--dv-child-reaper";
void enableChildReaper();
int runChildReaper();

// Ties a running child to a context: when the context ends, the child is killed.
class KillOnDone {
public:
    KillOnDone(const ContextPtr& ctx, Process& p);
    ~KillOnDone();
    KillOnDone(const KillOnDone&) = delete;
    KillOnDone& operator=(const KillOnDone&) = delete;

private:
    ContextPtr ctx_;
    std::uint64_t id_ = 0;
};

// Reads a child's standard error into memory on a thread of its own while
// the caller reads its standard output, so that the child never stalls on a
// full pipe. When the system refuses the thread the child is killed: its run
// then ends like any other killed run, and the text says why.
class ErrCollector {
public:
    explicit ErrCollector(Process& p);
    ~ErrCollector();
    ErrCollector(const ErrCollector&) = delete;
    ErrCollector& operator=(const ErrCollector&) = delete;

    // Waits for the end of the stream and hands the text over.
    std::string take();

private:
    std::string text_;
    std::optional<std::thread> reader_;
};

struct Collected {
    std::string out;
    std::string err;
    ExitInfo exit;
    bool outCut = false;  // standard output went beyond maxOut; out holds its start
};

// Reads both pipes at once until they close, then waits for the exit. Both
// streams are drained concurrently so a child never stalls on a full pipe.
// Standard output is kept up to maxOut bytes; the rest is read and dropped.
Collected collectAll(Process& p, std::size_t maxOut = SIZE_MAX);

}  // namespace dv
