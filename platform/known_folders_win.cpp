#include "platform/known_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/text.h"

namespace dv {

std::string knownDownloadsFolder() {
    PWSTR path = nullptr;
    // No check that the folder exists: a download makes it, as it makes
    // every other part of the chosen folder.
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::string out = SUCCEEDED(hr) && path ? narrow(path) : std::string();
    CoTaskMemFree(path);
    return out;
}

}  // namespace dv
