/*
 * Opens or creates instance.lock in the data folder and takes a non-waiting exclusive flock on it.
 * The descriptor stays in h_ for the process's life, so a repeated call answers Taken at once.
 */
#include "platform/instance_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/paths.h"

namespace dv {

InstanceLock::Outcome InstanceLock::tryTake(const std::string& dataDir) {
    if (h_.get() != OwnedHandle::none) return Outcome::Taken;
    const std::string path = joinPath({dataDir, "instance.lock"});
    OwnedHandle fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return Outcome::Unavailable;
    int rc;
    do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    // EWOULDBLOCK means another descriptor holds the lock; any other error leaves the answer
    // unknown.
    if (rc != 0) return errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Unavailable;
    h_ = std::move(fd);
    return Outcome::Taken;
}

}  // namespace dv
