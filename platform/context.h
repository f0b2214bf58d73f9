// A cancellation context: ends when cancelled, when its deadline passes or
// when its parent ends. Callbacks registered with onDone run once, on the
// thread that ended it (or a timer thread for deadlines), with no lock held.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dv {

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
public:
    using Clock = std::chrono::steady_clock;

    static inline const std::string canceledText = "context canceled";
    static inline const std::string deadlineText = "context deadline exceeded";

    // A context that never ends unless cancelled.
    static ContextPtr background();
    static ContextPtr withCancel(const ContextPtr& parent);
    static ContextPtr withDeadline(const ContextPtr& parent, Clock::time_point deadline);
    static ContextPtr withTimeout(const ContextPtr& parent, Clock::duration d) {
        return withDeadline(parent, Clock::now() + d);
    }

    void cancel() { end(canceledText); }
    bool done() const;
    // Why it ended; empty while it runs.
    std::string err() const;

    // Registers fn to run when the context ends (at once, on this thread,
    // when it has ended already). Returns an id for removeOnDone, which also
    // waits for a callback that is running on another thread, so that what
    // the callback touches can be destroyed safely afterwards.
    std::uint64_t onDone(std::function<void()> fn);
    void removeOnDone(std::uint64_t id);

    // Blocks until the context ends or the timeout passes; true when ended.
    bool waitFor(Clock::duration timeout) const;

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    Context() = default;
    ~Context();

private:
    void end(const std::string& reason);

public:
    void expire();  // ends with the deadline reason; used by the timer

private:

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool ended_ = false;
    std::string reason_;
    std::uint64_t nextId_ = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
    bool firing_ = false;             // callbacks are running right now
    std::thread::id firingThread_;
    std::weak_ptr<Context> parent_;
    std::uint64_t parentHook_ = 0;
};

}  // namespace dv
