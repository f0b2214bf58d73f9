#include "platform/private_dir.h"

#include <windows.h>

#include "platform/files.h"

namespace dv {

// The folders inherit the rights of the user's profile (LOCALAPPDATA, TEMP),
// which other users cannot enter.
PrivateDir makePrivateDir(const std::string& path) { return makeDirs(path) ? PrivateDir::Ok : PrivateDir::Failed; }

bool makeFreshPrivateDir(const std::string& path) { return CreateDirectoryW(filePathW(path).c_str(), nullptr) != 0; }

}  // namespace dv
