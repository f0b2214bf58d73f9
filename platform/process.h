// Child processes: an argument list (never a shell), added environment,
// standard input on the null device, standard output and error each to the
// null device, a pipe or the parent's own. Children that may start children
// of their own get a process group (POSIX) or a kill-on-close job object
// (Windows), so that kill() takes the whole tree down.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/result.h"

namespace dv {

enum class Stdio { Null, Pipe, Inherit };

struct ProcessSpec {
    std::string exe;                 // a full path, or a bare name looked up on PATH
    std::vector<std::string> args;   // without the program name
    std::vector<std::pair<std::string, std::string>> addEnv;  // after the inherited ones, winning over them
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
    bool hidden = false;    // Windows: main window hidden, no console window
    bool killTree = true;   // a group/job of its own, killed whole
};

struct ExitInfo {
    int code = -1;          // exit status; -1 when it died of a signal
    bool signaled = false;
};

class Process {
public:
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    static Result<std::unique_ptr<Process>> start(const ProcessSpec& spec);

    // Reads the stdout / stderr pipe: the count read, 0 at the end of the stream.
    Result<size_t> readOut(char* buf, size_t len);
    Result<size_t> readErr(char* buf, size_t len);

    // Waits for the child to exit (once; later calls return the same).
    ExitInfo wait();
    // Kills the child and everything it started. Safe from any thread, at any time.
    void kill();
    // Leaves the child running on its own; it is reaped in the background.
    void detach();

private:
    Process() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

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
};

// Reads both pipes at once until they close, then waits for the exit. Both
// streams are drained concurrently so a child never stalls on a full pipe.
Collected collectAll(Process& p);

}  // namespace dv
