// What a download may leave behind as its result: a media file, directly in
// the job's own download folder. The path comes from yt-dlp, and its name
// and extension from the media site, so neither is taken on trust.
#pragma once
#include <string>
#include <string_view>

namespace dv {

// Whether the file's extension (letter case aside) is one of the few media
// types a download can end in. Anything else (".exe", ".bat", ".lnk", ".sh",
// no extension at all) would run as a program when the page opens it.
bool isMediaFile(std::string_view path);

// Whether path names a regular file (not a link, not a folder) that sits
// directly in folder: its parent is that very folder of the file system.
bool isFileDirectlyIn(const std::string& path, const std::string& folder);

// A path the engine printed, made absolute against its working folder when
// it is relative ("./dv1.mp4"); an empty or absolute one is left as it is.
std::string resolveEnginePath(const std::string& path, const std::string& workDir);

}  // namespace dv
