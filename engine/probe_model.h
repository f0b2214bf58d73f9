// yt-dlp's media description as far as the probe needs it, and the download
// choices built from it for the page.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"  // OrderedJson, for the decoder

namespace dv {

// One entry of "formats". Sizes and rates are 0 when yt-dlp does not know them.
struct ytFormat {
    std::string FormatID, Ext, Vcodec, Acodec;
    std::int64_t Height = 0;
    double Filesize = 0, FilesizeApprox = 0, Tbr = 0, Abr = 0;  // bytes; kbit/s
    // The sum of the durations of its fragments (DASH, Smooth Streaming),
    // in seconds; 0 when it lists none.
    double FragmentsDuration = 0;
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
    bool Live = false;  // a live broadcast going on now ("is_live", or "live_status" "is_live")
};

// One download choice as the page shows it and sends it back.
struct option {
    std::string ID, Label, Kind, Value;
    std::int64_t Size = 0;  // estimated bytes, 0 when unknown
    std::string Sub;
    bool Approx = false;  // Size is a guess from a bit rate, not a size the site gave
};

// Decodes yt-dlp's "-J" output. A description without a duration (the
// engine's generic reader of a bare manifest gives none) takes the longest
// of its formats' fragment lists. nullopt when it is not a JSON object or any
// known member (also inside "formats") has the wrong type; missing and null
// members leave their zero value. "entries" must be a list, but its entries
// are read leniently (they come unchecked from the site): an entry that is no
// object is skipped, a field of the wrong type is left empty. Likewise
// subtitles ("subtitles", "automatic_captions") not of yt-dlp's form are
// left out rather than failing the description.
std::optional<ytInfo> decodeYtInfo(std::string_view json);

// Estimated bytes of one format: its exact size, else its approximate size,
// else its bit rate (the average one where the manifest gives it: yt-dlp
// reads HLS's AVERAGE-BANDWIDTH and DASH's bandwidth into "tbr") over the
// duration; 0 when none of them is known.
struct sizeGuess {
    double Bytes = 0;
    bool Approx = false;  // not the site's exact size
};
sizeGuess sizeEstimate(const ytFormat& f, double duration);

// Whether a format may carry a picture / sound: its codec is known and not
// "none", or unknown (an HLS master without CODECS, a bare file) and not
// ruled out otherwise.
bool mayHavePicture(const ytFormat& f);
bool mayHaveSound(const ytFormat& f);

// One video choice per height any format with a picture has (H.264 first
// at a height, else the highest bit rate), or "vbest" when a picture is
// there without a known height; none when no format has a picture. Then
// "amp3" and "am4a" when some format may have sound. Empty for a source
// with neither (nothing to download). A live broadcast offers its sizes as
// unknown.
std::vector<option> buildOptions(const ytInfo& info);

// The title a single video shows and is saved under: the engine's " (1)"
// (its number for the only video of a page) dropped when it is the only
// number at the end.
std::string singleVideoTitle(std::string_view title);

}  // namespace dv
