// The page tree compiled into the executable ("web/index.html", "web/Cairo.ttf",
// and the icons "favicon.ico", "icon-32.png", "icon-192.png").
#pragma once
#include <optional>
#include <string_view>

namespace dv {

// The bytes of a file of the page tree by its name inside "web/", if present.
std::optional<std::string_view> webFile(std::string_view name);

}  // namespace dv
