// A value that can only be reached under its own lock: every access goes
// through with(), so no caller can forget to take the lock or hold on to the
// value after releasing it.
#pragma once
#include <mutex>
#include <utility>

namespace dv {

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T v) : value_(std::move(v)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Runs fn with the value under the lock and returns what fn returns.
    // fn does no input or output, never waits and takes no other lock.
    template <class F>
    decltype(auto) with(F&& fn) {
        std::lock_guard lk(mu_);
        return std::forward<F>(fn)(value_);
    }
    template <class F>
    decltype(auto) with(F&& fn) const {
        std::lock_guard lk(mu_);
        return std::forward<F>(fn)(static_cast<const T&>(value_));
    }

    T copy() const {
        std::lock_guard lk(mu_);
        return value_;
    }

private:
    mutable std::mutex mu_;
    T value_{};
};

}  // namespace dv
