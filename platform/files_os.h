// What files.cpp needs from its per-system halves (files_posix.cpp,
// files_win.cpp): internal to the platform folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace dv::files_os {

// Opens a file for reading only when it is a regular file of at most
// maxBytes, without waiting (a FIFO does not block the open).
Result<OwnedHandle> openRegular(const std::string& path, std::uint64_t maxBytes);

// Reads up to len bytes; 0 at the end of the file.
Result<size_t> readSome(const OwnedHandle& h, char* buf, size_t len);

}  // namespace dv::files_os
