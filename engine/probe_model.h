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

struct ytInfo {
    std::string Title, Thumbnail;
    double Duration = 0;  // seconds
    std::string Uploader;
    std::vector<ytFormat> Formats;  // in yt-dlp's order
};

// One download choice as the page shows it and sends it back.
struct option {
    std::string ID, Label, Kind, Value;
    std::int64_t Size = 0;  // estimated bytes, 0 when unknown
    std::string Sub;
};

// Decodes yt-dlp's "-J" output. nullopt when it is not a JSON object or any
// known member (also inside "formats") has the wrong type; missing and null
// members leave their zero value.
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
