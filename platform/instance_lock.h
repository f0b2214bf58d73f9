// One serving instance per user and data folder. The lock is held for the
// process's life and the system drops it however the process ends (a kill
// -9, a crash, a log-off), so that no stale state can keep a start out:
// on POSIX flock on "instance.lock" in the data folder, on Windows a named
// mutex of the user's session ("Local\"), named after the data folder.
#pragma once
#include <string>

#include "platform/files.h"

namespace dv {

class InstanceLock {
public:
    enum class Outcome {
        Taken,        // ours until the process ends
        Busy,         // another process holds it
        Unavailable,  // cannot be asked (the file cannot be opened): no way to tell
    };
    // Takes the lock for dataDir without waiting.
    Outcome tryTake(const std::string& dataDir);

private:
    OwnedHandle h_;
};

}  // namespace dv
