// yt-dlp's media description as far as the probe needs it, and the download
// choices built from it for the page.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace dv {

// One entry of "formats". Sizes and rates are 0 when yt-dlp does not know them.
struct ytFormat {
    std::string FormatID, Ext, Vcodec, Acodec;
    std::int64_t Height = 0;
    double Filesize = 0, FilesizeApprox = 0, Tbr = 0, Abr = 0;  // bytes; kbit/s
};

// One subtitle language the source offers ("subtitles" and
// "automatic_captions"): its key as the site gave it, and the name of its
// first track.
struct ytSubtitle {
    std::string Lang, Name;
    bool Auto = false;  // made by the site's speech recognition or machine translation
};

// One entry of a list ("entries"): a reference to a video (the flat listing
// of a site that has a page per video) or the video itself (a page that
// holds several videos). Text as the site gave it; not checked yet.
struct ytEntry {
    std::int64_t Index = 0;  // 1 for the first entry, as yt-dlp numbers list items
    std::string Type, URL, Title, Thumbnail;
    double Duration = 0;  // seconds
    std::vector<ytSubtitle> Subtitles;  // only where the listing resolved the video
};

// The most list entries and subtitle languages kept from one description;
// the rest are counted (entries) or dropped (languages).
inline constexpr size_t entriesCap = 1000;
inline constexpr size_t subtitlesSeenCap = 500;    // own ones, and automatic ones, each
inline constexpr size_t entrySubtitlesCap = 20;    // of one list entry, own ones and automatic ones each

struct ytInfo {
    std::string Title, Thumbnail;
    double Duration = 0;  // seconds
    std::string Uploader;
    std::vector<ytFormat> Formats;  // in yt-dlp's order
    std::string Type;               // "_type": "playlist" or "multi_video" for a list, else empty or "video"
    std::vector<ytEntry> Entries;   // the first entriesCap entries, in order
    std::int64_t EntriesSeen = 0;   // entries in "entries", also beyond the cap
    std::vector<ytSubtitle> Subtitles;  // own ones, then automatic ones, each in the site's order
};

// One download choice as the page shows it and sends it back.
struct option {
    std::string ID, Label, Kind, Value;
    std::int64_t Size = 0;  // estimated bytes, 0 when unknown
    std::string Sub;
};

// Decodes yt-dlp's "-J" output. nullopt when it is not a JSON object or any
// known member (also inside "formats") has the wrong type; missing and null
// members leave their zero value. "entries" must be a list, but its entries
// are read leniently (they come unchecked from the site): an entry that is no
// object is skipped, a field of the wrong type is left empty. Likewise
// subtitles ("subtitles", "automatic_captions") not of yt-dlp's form are
// left out rather than failing the description.
std::optional<ytInfo> decodeYtInfo(std::string_view json);

// Estimated bytes of one format: its exact size, else its approximate size,
// else its bit rate over the duration; 0 when none of them is known.
double sizeEstimate(const ytFormat& f, double duration);

// One video choice per height (best format of each), or "vbest" when no
// height is known; then "amp3" and "am4a". Never fewer than three.
std::vector<option> buildOptions(const ytInfo& info);

OrderedJson optionJson(const option& o);

// The success reply of "/api/info".
OrderedJson infoReply(const ytInfo& info);

}  // namespace dv
