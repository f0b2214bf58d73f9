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
struct YtFormat {
    std::string formatId, ext, vcodec, acodec;
    std::string url, protocol;  // where the engine reads it from, and how ("https", "m3u8_native", ...)
    std::int64_t height = 0;
    double filesize = 0, filesizeApprox = 0, tbr = 0, abr = 0;  // bytes; kbit/s
    // The sum of the durations of its fragments (DASH, Smooth Streaming),
    // in seconds; 0 when it lists none.
    double fragmentsDuration = 0;
};

// One subtitle language the source offers ("subtitles" and
// "automatic_captions"): its key as the site gave it, and the name of its
// first track.
struct YtSubtitle {
    std::string lang, name;
    bool automatic = false;  // made by the site's speech recognition or machine translation
};

// One entry of a list ("entries"): a reference to a video (the flat listing
// of a site that has a page per video) or the video itself (a page that
// holds several videos). Text as the site gave it; not checked yet.
struct YtEntry {
    std::int64_t index = 0;  // 1 for the first entry, as yt-dlp numbers list items
    std::string type, url, title, thumbnail;
    double duration = 0;  // seconds
    std::vector<YtSubtitle> subtitles;  // only where the listing resolved the video
};

// The most list entries and subtitle languages kept from one description;
// the rest are counted (entries) or dropped (languages).
inline constexpr size_t entriesCap = 1000;
inline constexpr size_t subtitlesSeenCap = 500;    // own ones, and automatic ones, each
inline constexpr size_t entrySubtitlesCap = 20;    // of one list entry, own ones and automatic ones each

struct YtInfo {
    std::string title, thumbnail;
    double duration = 0;  // seconds
    std::string uploader;
    std::vector<YtFormat> formats;  // in yt-dlp's order
    std::string type;               // "_type": "playlist" or "multi_video" for a list, else empty or "video"
    std::vector<YtEntry> entries;   // the first entriesCap entries, in order
    std::int64_t entriesSeen = 0;   // entries in "entries", also beyond the cap
    std::vector<YtSubtitle> subtitles;  // own ones, then automatic ones, each in the site's order
    bool live = false;  // a live broadcast going on now ("is_live", or "live_status" "is_live")
    // The engine said whether it is live, either way ("is_live" true or
    // false, a "live_status"); its generic reader of a bare playlist says
    // nothing.
    bool liveKnown = false;
};

// One download choice as the page shows it and sends it back.
struct Option {
    std::string id, label, kind, value;
    std::int64_t size = 0;  // estimated bytes, 0 when unknown
    std::string sub;
    bool approx = false;  // Size is a guess from a bit rate, not a size the site gave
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
std::optional<YtInfo> decodeYtInfo(std::string_view json);

// Estimated bytes of one format: its exact size, else its approximate size,
// else its bit rate (the average one where the manifest gives it: yt-dlp
// reads HLS's AVERAGE-BANDWIDTH and DASH's bandwidth into "tbr") over the
// duration; 0 when none of them is known.
struct SizeGuess {
    double bytes = 0;
    bool approx = false;  // not the site's exact size
};
SizeGuess sizeEstimate(const YtFormat& f, double duration);

// Whether a format may carry a picture / sound: its codec is known and not
// "none", or unknown (an HLS master without CODECS, a bare file) and not
// ruled out otherwise.
bool mayHavePicture(const YtFormat& f);
bool mayHaveSound(const YtFormat& f);

// One video choice per height any format with a picture has (H.264 first
// at a height, else the highest bit rate), or "vbest" when a picture is
// there without a known height; none when no format has a picture. Then
// "amp3" and "am4a" when some format may have sound. Empty for a source
// with neither (nothing to download). A live broadcast offers its sizes as
// unknown.
std::vector<Option> buildOptions(const YtInfo& info);

// The title a single video shows and is saved under: the engine's " (1)"
// (its number for the only video of a page) dropped when it is the only
// number at the end.
std::string singleVideoTitle(std::string_view title);

}  // namespace dv
