# CMake toolchain for the Windows build: x86_64-w64-mingw32 with Debian's
# MinGW-w64 GCC, posix thread model (std::thread and std::mutex need it).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# Executables are linked -static, so dorvala.exe needs no MinGW DLL
# (libstdc++, libgcc, libwinpthread) beside it; a GUI target still sets
# -mwindows (or WIN32_EXECUTABLE) itself. Sockets need -lws2_32 -lmswsock.
#
# The host's /usr/include must never be on this compiler's search path: it
# holds glibc's headers, which break the MinGW build in confusing ways. The
# header-only libraries we take from Debian (Boost, nlohmann/json) are
# reached through a private folder of symlinks instead; see
# cmake/mingw-includes.cmake.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${MINGW_TRIPLE}-windres)
set(CMAKE_AR           ${MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries and headers (zlib from libz-mingw-w64-dev) come from the MinGW
# sysroot only; programs (python3, the host tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# -static does not reach a library named by its full path: without this,
# find_package(ZLIB) returns libz.dll.a and the exe would need zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
