// The body of "/api/download": the chosen download choice and where it goes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dv {

struct dlReq {
    std::string URL, Kind, Value, Dir;
    std::int64_t Compress = 0;  // level 1-3; 0 or less: no compression
    double Duration = 0;        // as the probe reported it; not used by the run
    // What the page already knows of the media, for the downloads list:
    // plain text of a bounded length, and a web link or nothing.
    std::string Title, Thumbnail;
};

inline constexpr size_t titleCap = 600;       // bytes of UTF-8
inline constexpr size_t thumbnailCap = 2048;  // bytes

// nullopt when the request must be refused: the body does not decode (not
// JSON, a member of the wrong type, a fraction or a text for "compress"), or
// "url" is empty or begins with neither "http://" nor "https://". The link is
// checked exactly as sent, so yt-dlp can never read it as an option.
std::optional<dlReq> decodeDlReq(std::string_view body);

}  // namespace dv
