// Whether the engine can work in a download folder on this system. The
// program's own file calls take any length, but yt-dlp.exe (Python) opens
// paths of MAX_PATH (260) UTF-16 units and more only where the machine's
// LongPathsEnabled policy is on; with it off, a folder that leaves no room
// below it for the job's staging folder and the engine's file names fails
// midway. Such a folder is refused when the download is asked for.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace dv {

// The longest path the engine opens without the policy (MAX_PATH less its
// terminating NUL), and the room it needs below the download folder: "\",
// the staging folder (".dorvala-" and an 8-character job id), "\", and its
// longest file name there ("dv00001.f1234-drc.webm.part-Frag1234" and the
// like, with some to spare).
inline constexpr size_t engineShortPathLimit = 259;
inline constexpr size_t engineRoomBelowFolder = 1 + 17 + 1 + 48;

// The value of the policy as the system keeps it (LongPathsEnabled under
// HKLM\SYSTEM\CurrentControlSet\Control\FileSystem); nullopt when it
// is not set or cannot be read. A seam: tests hand in their own.
using LongPathPolicyReader = std::function<std::optional<std::uint32_t>()>;

// The system's own reader (on other systems: nothing to read).
std::optional<std::uint32_t> readLongPathPolicy();

// Whether the policy is on: any value other than 0, as Windows reads it.
bool longPathPolicyOn(const LongPathPolicyReader& read);

// Whether the engine can download into folder: always where paths have no
// such limit (not Windows, or the policy on); otherwise when the folder
// leaves the room the engine needs (counted in UTF-16 units, as Windows counts).
bool folderFitsEngineFor(bool windows, std::string_view folder, bool policyOn);

// The sentence refusing folder on this system, or nullopt when the engine
// can use it.
std::optional<std::string_view> downloadFolderRefusalFor(bool windows, std::string_view folder,
                                                          const LongPathPolicyReader& read);
std::optional<std::string_view> downloadFolderRefusal(std::string_view folder);

}  // namespace dv
