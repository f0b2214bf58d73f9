#include "platform/private_dir.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/paths.h"

namespace dv {

namespace {

constexpr mode_t ownerOnly = 0700;

// Checks the folder through a descriptor of it, so that what is checked and
// what is narrowed are one and the same folder. A link in the last place is
// followed: a user may keep the data folder elsewhere, and whatever the link
// names must be a folder of ours all the same.
PrivateDir checkAndNarrow(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        // A umask that takes the owner's own bits leaves a folder we cannot
        // open; ours to give them back, and only ours.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return PrivateDir::Failed;
        if (st.st_uid != ::geteuid()) return PrivateDir::Foreign;
        if (::chmod(path.c_str(), ownerOnly) != 0) return PrivateDir::Failed;
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return PrivateDir::Failed;
    struct stat st {};
    PrivateDir result = PrivateDir::Failed;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (st.st_uid != ::geteuid()) {
            result = PrivateDir::Foreign;
        } else if ((st.st_mode & 07777) == ownerOnly || ::fchmod(fd, ownerOnly) == 0) {
            result = PrivateDir::Ok;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

PrivateDir makePrivateDir(const std::string& path) {
    if (::mkdir(path.c_str(), ownerOnly) != 0) {
        if (errno == ENOENT) {
            // Missing parents get the usual rights: they are the user's, not ours.
            if (!makeDirs(parentPath(path))) return PrivateDir::Failed;
            if (::mkdir(path.c_str(), ownerOnly) != 0 && errno != EEXIST) return PrivateDir::Failed;
        } else if (errno != EEXIST) {
            return PrivateDir::Failed;
        }
    }
    // Also for a folder just made: mkdir's mode passed through the umask,
    // which may have taken owner bits away.
    return checkAndNarrow(path);
}

bool makeFreshPrivateDir(const std::string& path) {
    if (::mkdir(path.c_str(), ownerOnly) != 0) return false;
    return checkAndNarrow(path) == PrivateDir::Ok;
}

}  // namespace dv
