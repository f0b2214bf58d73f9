// The body of "/api/download": the chosen download choice and where it goes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace dv {

struct DlReq {
    std::string url, kind, value, dir;
    std::int64_t compress = 0;  // level 1-3; 0 or less: no compression
    double duration = 0;        // as the probe reported it; not used by the run
    // What the page already knows of the media, for the downloads list:
    // plain text of a bounded length, and a web link or nothing.
    std::string title, thumbnail;
    // One item of a list: its number in the list at URL (1 for the first);
    // 0 when URL is one video.
    std::int64_t item = 0;
    // A subtitle language to embed in a video ("" for none), and whether it
    // is the site's automatic one of that language rather than its own.
    std::string sub;
    bool autoSub = false;
    // Set by the program, never read from a request: a list item's place
    // in the request (1 for the first) and the moment the list was asked
    // for, which all its items share (seconds since 1970; 0: now).
    std::int64_t place = 0;
    std::int64_t created = 0;
    // The user's speed limit in KiB/s (0: none); set by the program when
    // the download starts, never read from a request.
    std::int64_t limitKiB = 0;
};

inline constexpr size_t titleCap = 600;       // bytes of UTF-8
inline constexpr size_t thumbnailCap = 2048;  // bytes

// The compression levels there are; 0 or less asks for none.
inline constexpr std::int64_t maxCompressLevel = 3;

// nullopt when the request must be refused:
// - the body does not decode (not JSON, a member of the wrong type, a
//   fraction or a text for "compress");
// - "url" holds no link by linkFromPaste (the link it holds replaces it:
//   pasted share text gives its link, a bare host gets "https://");
// - "kind" is not "video", "audio" or "live", or "value" is not one of the
//   kind's values: "best" or a height in whole pixels for a video, "mp3" or
//   "m4a" for audio (the value goes into yt-dlp's format selection),
//   "record" for a live broadcast, which records from now until stopped (no
//   list, compression, item or subtitles then);
// - "compress" is above the highest level;
// - "dir" is neither empty (the saved folder) nor an absolute folder of
//   this system (a relative one would land wherever the program happens to
//   run);
// - "item" is below 0 or above the highest item number;
// - "sub" is neither empty nor a language code (isSubtitleLang), or
//   "autoSub" is not true or false.
// "title" and "thumbnail" never refuse a request: they are made plain text
// of a bounded length, and a thumbnail that is no web link is dropped.
std::optional<DlReq> decodeDlReq(std::string_view body);

// The most items one "/api/downloadlist" request may carry.
inline constexpr size_t listRequestCap = 1000;

// The body of "/api/downloadlist": the members of "/api/download" for the
// whole list ("url" is the list's link; "title", "thumbnail" and "item" are
// not read there), and "items", a list of
// {"index", "url", "title", "thumbnail", "duration"} as the analysis gave
// them (other members ignored). One
// request per item comes back, in order: an item with its own link ("url")
// is that one video; any other is number "index" of the list's link.
// nullopt when the request must be refused: the common members as for
// "/api/download"; "items" missing, empty, longer than listRequestCap or not
// a list of objects; an item whose "url" is neither empty nor a web link,
// or, without one, whose "index" is not an item number (1 to the highest).
std::optional<std::vector<DlReq>> decodeDlListReq(std::string_view body);

// Whether a video value is a height: decimal digits, no leading zero, at
// most five of them.
bool isHeightValue(std::string_view v);


}  // namespace dv
