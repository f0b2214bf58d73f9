// Starting threads without exceptions. The system can refuse a thread (too
// many threads, too little memory); every caller then fails its own piece
// of work with an error the user can read, and the program goes on.
#pragma once
#include <functional>
#include <optional>
#include <thread>

namespace dv {

// Runs fn on a thread of its own that nobody joins; false when refused.
bool runDetached(std::function<void()> fn);

// A thread to join later, or nullopt when refused.
std::optional<std::thread> tryThread(std::function<void()> fn);

}  // namespace dv
