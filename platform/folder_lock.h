// A folder that belongs to a live job of some process: the job holds the
// lock while it runs and the system drops it however the process ends, so
// that a sweep of a shared folder (another user's instance, a twin start)
// never takes a live job's folder away. On POSIX flock on the folder itself;
// on Windows an open handle that does not share deletion.
#pragma once
#include <string>

#include "platform/files.h"

namespace dv {

class FolderLock {
public:
    // Takes the lock on an existing folder without waiting; false when it
    // cannot (held elsewhere, or the folder cannot be opened).
    bool tryTake(const std::string& folder);
    // Lets go (also on destruction). On Windows the folder can be removed
    // only after this.
    void release() { h_.reset(); }
    bool held() const { return h_.get() != OwnedHandle::none; }

private:
    OwnedHandle h_;
};

// Removes the folder with everything in it unless a live job of any process
// holds its lock (then false, and nothing in it is touched). The lock is
// taken for the removal itself, so no job can take the folder half-way.
bool removeFolderUnlessHeld(const std::string& folder);

}  // namespace dv
