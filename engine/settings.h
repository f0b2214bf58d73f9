// What the user chose in the page's settings, with their defaults and
// ranges. The engine reads the number of downloads at once and the speed
// limit; the page reads the rest.
#pragma once
#include <cstdint>
#include <string>

namespace dv {

struct Settings {
    int atOnce = 3;                // downloads at once, 1 to 6
    std::int64_t speedLimit = 0;   // KiB/s per download; 0 = none
    std::string theme = "dark";    // "dark", "light" or "system"
    bool largeText = false;
    bool clipboardOffer = false;
};

inline constexpr std::int64_t maxSpeedLimit = 1024 * 1024;  // 1 GiB/s: beyond any line

// Whether every value is within its range.
bool validSettings(const Settings& s);

}  // namespace dv
