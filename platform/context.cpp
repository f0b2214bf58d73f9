/*
 * end() fires a context's callbacks once, outside its lock. withCancel ties a child to its parent
 * through an onDone hook of weak pointers, which the destructor removes again. withDeadline hands
 * the context to one process-wide timer thread, which calls expire() when the time comes. The
 * firing_ flag lets removeOnDone wait out a callback that another thread is running.
 */
#include "platform/context.h"

#include <map>
#include <thread>

#include "platform/thread.h"

namespace dv {
namespace {

// One timer thread for every deadline in the process, started on first use.
class DeadlineTimer {
public:
    static DeadlineTimer& get() {
        // Never deleted, so the detached loop thread never outlives the object it uses.
        static DeadlineTimer* t = new DeadlineTimer();  // lives as long as the process
        return *t;
    }

    void add(Context::Clock::time_point when, std::weak_ptr<Context> ctx) {
        std::lock_guard lk(mu_);
        queue_.emplace(when, std::move(ctx));
        // Started on first need, and tried again while the system refuses
        // it; until then deadlines wait, while cancels work as ever.
        if (!running_) running_ = runDetached([this] { loop(); });
        cv_.notify_one();
    }

private:
    DeadlineTimer() = default;

    void loop() {
        nameThisThread("dv-timer");
        std::unique_lock lk(mu_);
        for (;;) {
            if (queue_.empty()) {
                cv_.wait(lk);
                continue;
            }
            auto first = queue_.begin();
            if (Context::Clock::now() < first->first) {
                cv_.wait_until(lk, first->first);
                continue;
            }
            // The entry is erased and the lock dropped before expire, so callbacks run without the
            // timer's lock and may add deadlines themselves. A context already destroyed fails to
            // lock and is skipped.
            std::weak_ptr<Context> w = first->second;
            queue_.erase(first);
            lk.unlock();
            if (auto c = w.lock()) c->expire();
            lk.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool running_ = false;
    std::multimap<Context::Clock::time_point, std::weak_ptr<Context>> queue_;
};

}  // namespace

ContextPtr Context::background() { return std::make_shared<Context>(); }

ContextPtr Context::withCancel(const ContextPtr& parent) {
    auto c = std::make_shared<Context>();
    if (parent) {
        c->parent_ = parent;
        std::weak_ptr<Context> weak = c;
        std::weak_ptr<Context> weakParent = parent;
        // Only weak pointers are held, so the parent never keeps the child alive. When the parent
        // is already gone, the child ends with the canceled reason.
        c->parentHook_ = parent->onDone([weak, weakParent] {
            auto child = weak.lock();
            auto p = weakParent.lock();
            if (child) child->end(p ? p->err() : canceledText);
        });
    }
    return c;
}

ContextPtr Context::withDeadline(const ContextPtr& parent, Clock::time_point deadline) {
    auto c = withCancel(parent);
    if (Clock::now() >= deadline) {
        c->end(deadlineText);
    } else {
        DeadlineTimer::get().add(deadline, c);
    }
    return c;
}

Context::~Context() {
    if (auto p = parent_.lock()) p->removeOnDone(parentHook_);
}

void Context::expire() { end(deadlineText); }

void Context::end(const std::string& reason) {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> cbs;
    {
        std::lock_guard lk(mu_);
        // A second end is ignored: the first reason stays.
        if (ended_) return;
        ended_ = true;
        reason_ = reason;
        // The callbacks are swapped out and run after the lock is released, so they may call done,
        // err or onDone on this context.
        cbs.swap(callbacks_);
        firing_ = true;
        firingThread_ = std::this_thread::get_id();
    }
    cv_.notify_all();
    for (auto& [id, fn] : cbs) fn();
    {
        std::lock_guard lk(mu_);
        firing_ = false;
    }
    cv_.notify_all();
}

bool Context::done() const {
    std::lock_guard lk(mu_);
    return ended_;
}

std::string Context::err() const {
    std::lock_guard lk(mu_);
    return reason_;
}

std::uint64_t Context::onDone(std::function<void()> fn) {
    {
        std::lock_guard lk(mu_);
        if (!ended_) {
            std::uint64_t id = nextId_++;
            callbacks_.emplace_back(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void Context::removeOnDone(std::uint64_t id) {
    if (id == 0) return;
    std::unique_lock lk(mu_);
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
        if (it->first == id) {
            callbacks_.erase(it);
            return;
        }
    }
    // An id not found may belong to a callback running now, so this waits for firing to finish.
    // The firing thread itself skips the wait, which would deadlock.
    if (firingThread_ != std::this_thread::get_id()) cv_.wait(lk, [this] { return !firing_; });
}

bool Context::waitFor(Clock::duration timeout) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [this] { return ended_; });
}

}  // namespace dv
