#include "engine/warm_run.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/readiness.h"
#include "engine/runner.h"
#include "engine/update.h"
#include "engine/zipapp.h"
#include "platform/thread.h"

extern "C" {
extern const char dv_blob_ytdlp_warm[];
extern const char dv_blob_ytdlp_warm_end[];
}

namespace dv {

namespace {

// A zipapp yt-dlp starts through engine/ytdlp_warm.py, which does the work
// every link needs first before it reads the link; any other engine file
// (yt-dlp.exe, a stand-in) starts as itself.
void withHeadStart(ProcessSpec& spec) {
    std::vector<std::string> words = zipappInterpreter(spec.exe);
    if (words.empty()) return;
    std::vector<std::string> args(words.begin() + 1, words.end());
    args.emplace_back("-c");
    args.emplace_back(dv_blob_ytdlp_warm, static_cast<size_t>(dv_blob_ytdlp_warm_end - dv_blob_ytdlp_warm));
    args.push_back(spec.exe);
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    spec.exe = words.front();
    spec.args = std::move(args);
}

struct Warm {
    std::mutex mu;
    std::unique_ptr<Process> proc;   // the waiting process, if any
    std::vector<std::string> args;   // what it was started with
    std::optional<EngineStamp> stamp;
    bool starting = false;
    // Counts endWarmRun: a start that began before the last end throws its
    // process away.
    std::uint64_t generation = 0;
};

Warm& warm() {
    static Warm* w = new Warm();  // never destroyed: a starting thread may still use it at exit
    return *w;
}

void startNow(const std::vector<std::string>& args, std::uint64_t generation) {
    Warm& w = warm();
    auto stillWanted = [&] {
        std::lock_guard lk(w.mu);
        return w.generation == generation;
    };
    auto giveUp = [&] {
        std::lock_guard lk(w.mu);
        if (w.generation == generation) w.starting = false;
    };
    // Null context: waits out a first start's extraction; a failed one ends
    // the program.
    if (!waitForEngine(nullptr) || !stillWanted()) return giveUp();
    std::unique_ptr<Process> started;
    std::optional<EngineStamp> stamp;
    {
        // Under updateMu, so that neither an update nor the bytecode
        // preparation replaces the file between the stamp and the start;
        // they end this process before they replace it.
        std::lock_guard up(updateMu);
        if (!stillWanted()) return giveUp();
        const std::string exe = engineExe("yt-dlp");
        stamp = stampOf(exe);
        std::vector<std::string> all = args;
        all.insert(all.end(), warmLinkArgs.begin(), warmLinkArgs.end());
        ProcessSpec spec = ytChild(all);
        withHeadStart(spec);
        spec.in = Stdio::Pipe;
        spec.watchIn = true;  // tells a run that took its link from one that ended first
        spec.out = Stdio::Pipe;
        spec.err = Stdio::Pipe;
        if (stamp) {
            auto p = Process::start(spec);
            if (p) started = std::move(p.value());
        }
    }
    std::unique_ptr<Process> unwanted;
    {
        std::lock_guard lk(w.mu);
        if (w.generation != generation) {
            unwanted = std::move(started);  // killed below, outside the lock
        } else {
            w.starting = false;
            w.proc = std::move(started);
            w.args = args;
            w.stamp = stamp;
        }
    }
}

}  // namespace

void startWarmRun(std::vector<std::string> args) {
    Warm& w = warm();
    std::uint64_t generation;
    {
        std::lock_guard lk(w.mu);
        if (w.proc || w.starting) return;
        w.starting = true;
        generation = w.generation;
    }
    if (!runDetached([args = std::move(args), generation] { startNow(args, generation); })) {
        std::lock_guard lk(w.mu);
        if (w.generation == generation) w.starting = false;
    }
}

void endWarmRun() {
    Warm& w = warm();
    std::unique_ptr<Process> ended;
    {
        std::lock_guard lk(w.mu);
        ++w.generation;
        w.starting = false;
        ended = std::move(w.proc);
    }
    // The destructor kills the process with its group and reaps it.
}

std::unique_ptr<Process> takeWarmRun(const std::vector<std::string>& args) {
    Warm& w = warm();
    std::unique_ptr<Process> p;
    std::vector<std::string> startedWith;
    std::optional<EngineStamp> stamp;
    {
        std::lock_guard lk(w.mu);
        if (!w.proc) return nullptr;
        p = std::move(w.proc);
        startedWith = std::move(w.args);
        stamp = w.stamp;
    }
    // Another need (other arguments) or another engine file: the waiting
    // process would answer for the wrong one. It is killed on return.
    if (startedWith != args || !stamp || stampOf(engineExe("yt-dlp")) != stamp) return nullptr;
    return p;
}

}  // namespace dv
