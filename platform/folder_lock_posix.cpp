/*
 * Holds a folder by a non-waiting exclusive flock on a descriptor of the folder itself, kept open
 * as long as the lock lasts. Removal takes that same lock first and keeps it until the tree is
 * gone.
 */
#include "platform/folder_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace dv {

namespace {

OwnedHandle openFolder(const std::string& folder) {
    // With O_NOFOLLOW the open fails when the path's last part is a symlink, so only a real folder
    // is locked.
    return OwnedHandle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

// flock without waiting; 0, or the errno of the refusal.
int lockNow(int fd) {
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

}  // namespace

bool FolderLock::tryTake(const std::string& folder) {
    release();
    OwnedHandle fd = openFolder(folder);
    if (fd.get() < 0) {
        (void)fd.release();
        return false;
    }
    if (lockNow(fd.get()) != 0) return false;
    h_ = std::move(fd);
    return true;
}

bool removeFolderUnlessHeld(const std::string& folder) {
    FolderLock lock;
    if (!lock.tryTake(folder)) return false;
    (void)removeTree(folder);
    return true;
}

}  // namespace dv
