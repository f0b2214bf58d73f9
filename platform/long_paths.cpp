/*
 * Refuses a download folder only on Windows with the long-path policy off: the cleaned folder is
 * first measured as though the policy were off, and the registry is read only when that check
 * fails.
 */
#include "platform/long_paths.h"

#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace dv {

bool longPathPolicyOn(const LongPathPolicyReader& read) {
    const auto value = read ? read() : std::nullopt;
    return value && *value != 0;
}

bool folderFitsEngineFor(bool windows, std::string_view folder, bool policyOn) {
    if (!windows || policyOn) return true;
    // Example: a folder of 200 units plus the 67 units of room makes 267, over 259, so it fails.
    return utf16Length(cleanPathFor(true, folder)) + engineRoomBelowFolder <= engineShortPathLimit;
}

std::optional<std::string_view> downloadFolderRefusalFor(bool windows, std::string_view folder,
                                                          const LongPathPolicyReader& read) {
    // The policy is read only for a folder that would need it.
    if (folderFitsEngineFor(windows, folder, false)) return std::nullopt;
    if (folderFitsEngineFor(windows, folder, longPathPolicyOn(read))) return std::nullopt;
    return msg::folderTooLong;
}

std::optional<std::string_view> downloadFolderRefusal(std::string_view folder) {
    return downloadFolderRefusalFor(isWindows, folder, readLongPathPolicy);
}

}  // namespace dv
