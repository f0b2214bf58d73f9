#include "engine/final_file.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace dv {

namespace {

// Video containers first, then sound. Kept short: every name here must open
// in a media player and never in anything that runs code.
constexpr std::array<std::string_view, 18> mediaExtensions = {
    "mp4", "m4v", "mkv", "webm", "mov", "3gp", "ts", "flv", "avi",
    "m4a", "mp3", "opus", "ogg", "oga", "wav", "flac", "aac", "mka",
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool isMediaFile(std::string_view path) {
    const std::string name = baseName(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;  // no extension, or a hidden name only
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = lowerAscii(c);
    for (std::string_view m : mediaExtensions)
        if (ext == m) return true;
    return false;
}

bool isFileDirectlyIn(const std::string& path, const std::string& folder) {
    // A link planted under the expected name could point anywhere.
    auto kind = entryKind(path);
    if (!kind || kind.value() != EntryKind::File) return false;
    // Compared as folders of the file system, not as texts: letter case, a
    // link to the folder or another name of one drive all reach the same one.
    auto same = sameEntry(parentPath(path), folder);
    return same && same.value();
}

std::string resolveEnginePath(const std::string& path, const std::string& workDir) {
    if (path.empty() || isAbsoluteFolder(path)) return path;
    std::string_view rest = path;
    while (rest.size() >= 2 && rest[0] == '.' && (rest[1] == '/' || (isWindows && rest[1] == '\\')))
        rest.remove_prefix(2);
    return joinPath({workDir, std::string(rest)});
}

}  // namespace dv
