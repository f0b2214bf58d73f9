// The page tree compiled into the executable: every file of web/ (the page,
// its style and modules), the Cairo.ttf built from the npm Cairo package, and
// the icons "favicon.ico", "icon-32.png", "icon-192.png". The table is made
// from the folder at build time (web/CMakeLists.txt).
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace dv {

struct WebFileEntry {
    const char* name;
    const char* begin;
    const char* end;
};
extern const WebFileEntry webFileTable[];
extern const size_t webFileCount;

// The bytes of a file of the page tree by its name inside "web/", if present.
std::optional<std::string_view> webFile(std::string_view name);

}  // namespace dv
