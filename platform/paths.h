// Lexical path joining and cleaning by a platform's rule ("\" on Windows,
// "/" elsewhere). Both rules are always compiled so either can be tested.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace dv {

std::string cleanPathFor(bool windows, std::string_view path);
std::string joinPathFor(bool windows, const std::vector<std::string>& parts);

inline std::string joinPath(std::initializer_list<std::string> parts) {
    return joinPathFor(isWindows, std::vector<std::string>(parts));
}

// The path without its last element ("/a/b/c.mp4" -> "/a/b").
std::string parentPathFor(bool windows, std::string_view path);
inline std::string parentPath(std::string_view path) { return parentPathFor(isWindows, path); }

// The last element of a path; both separators count on every platform.
std::string baseName(std::string_view path);

// An absolute folder by one system's rule: "/..." elsewhere; on Windows a
// drive with its root ("C:\..." or "C:/...") or a network share ("\\host\...").
// A text holding a NUL is never one.
bool isAbsoluteFolderFor(bool windows, std::string_view dir);
inline bool isAbsoluteFolder(std::string_view dir) { return isAbsoluteFolderFor(isWindows, dir); }

}  // namespace dv

namespace dv {

// The extended-length form ("\\?\C:\...", "\\?\UNC\server\share\...") of a
// long absolute Windows path, for the file calls of this program: without
// it Windows refuses paths of MAX_PATH (260) characters and more, and
// folders from 248 on, unless a machine-wide policy says otherwise. That
// form takes the path literally ("/", "." and ".." are not resolved), so it
// is cleaned first. Shorter paths, relative ones and those already in a
// device form come back unchanged. Pure text work, so it is tested anywhere;
// counted in UTF-16 units, as Windows counts.
std::string extendedLengthPath(std::string_view path);

// The length of a UTF-8 text in UTF-16 units, as Windows counts paths.
size_t utf16Length(std::string_view s);

}  // namespace dv
