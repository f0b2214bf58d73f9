#include "platform/folder_lock.h"

#include <windows.h>

namespace dv {

bool FolderLock::tryTake(const std::string& folder) {
    release();
    // Without FILE_SHARE_DELETE, nobody can open the folder to delete it
    // (nor rename it) while this handle is open; its files stay reachable.
    HANDLE h = CreateFileW(filePathW(folder).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    h_ = OwnedHandle(h);
    return true;
}

bool removeFolderUnlessHeld(const std::string& folder) {
    // removeTree opens the folder itself first, asking for deletion, before
    // it touches anything inside: a holder's handle makes that open fail.
    return static_cast<bool>(removeTree(folder));
}

}  // namespace dv
