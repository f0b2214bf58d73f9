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

// Names the calling thread (at most 15 bytes show) for debuggers and the
// process's thread list; threads that live as long as the program are named
// so that tests can tell them from a job's own.
void nameThisThread(const char* name);

}  // namespace dv
