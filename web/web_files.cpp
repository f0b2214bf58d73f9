// Finds a file of the page tree in the table made at build time.
#include "web/web_files.h"

namespace dv {

std::optional<std::string_view> webFile(std::string_view name) {
    for (size_t i = 0; i < webFileCount; ++i) {
        const WebFileEntry& f = webFileTable[i];
        if (name == f.name) return std::string_view(f.begin, static_cast<size_t>(f.end - f.begin));
    }
    return std::nullopt;
}

}  // namespace dv
