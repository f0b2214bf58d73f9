#include "engine/readiness.h"

#include <condition_variable>
#include <mutex>

namespace dv {

namespace {

struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    EngineStatus status;
};

Gate& gate() {
    static Gate* g = new Gate();  // never destroyed: threads may wait on it while the program exits
    return *g;
}

void set(EngineState s, const std::string& error) {
    Gate& g = gate();
    {
        std::lock_guard lk(g.mu);
        g.status = {s, error};
    }
    g.cv.notify_all();
}

}  // namespace

EngineStatus engineStatus() {
    Gate& g = gate();
    std::lock_guard lk(g.mu);
    return g.status;
}

void setEnginePreparing() { set(EngineState::Preparing, {}); }
void setEngineReady() { set(EngineState::Ready, {}); }
void setEngineFailed(const std::string& message) { set(EngineState::Failed, message); }

Status waitForEngine(const ContextPtr& ctx) {
    Gate& g = gate();
    // The context's end wakes the waiters; the gate's lock is taken there
    // so that the wake-up cannot fall between a check and the wait.
    std::uint64_t hook = 0;
    if (ctx) hook = ctx->onDone([&g] {
        { std::lock_guard lk(g.mu); }
        g.cv.notify_all();
    });
    Status result;
    {
        std::unique_lock lk(g.mu);
        g.cv.wait(lk, [&] { return g.status.state != EngineState::Preparing || (ctx && ctx->done()); });
        if (g.status.state == EngineState::Failed) {
            result = Error{g.status.error};
        } else if (g.status.state == EngineState::Preparing) {
            result = Error{ctx->err()};
        }
    }
    if (ctx) ctx->removeOnDone(hook);
    return result;
}

std::string engineStateName(EngineState s) {
    switch (s) {
    case EngineState::Preparing: return "preparing";
    case EngineState::Failed: return "failed";
    case EngineState::Ready: break;
    }
    return "ready";
}

}  // namespace dv
