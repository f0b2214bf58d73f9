// The one switch between the Windows build and the others.
#pragma once

namespace dv {
#ifdef _WIN32
inline constexpr bool isWindows = true;
#else
inline constexpr bool isWindows = false;
#endif
}  // namespace dv
