// The page handler: the page itself, which holds no secret (the page gets the
// token for a one-time code), and every other file of the page tree as a
// static file.
#pragma once
#include <functional>
#include <optional>
#include <string_view>

#include "server/http.h"

namespace dv {

using FileLookup = std::function<std::optional<std::string_view>(std::string_view)>;

Handler pageHandler(FileLookup files);

// The page's content policy: scripts and styles only as files of this
// origin (nothing inline), images from anywhere (thumbnails), everything else
// from this origin alone, and no framing. tests/web serves the same policy,
// read from these lines.
inline constexpr std::string_view pagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' https: http: data:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Answers a byte-range aware GET of one in-memory file.
void serveContent(const Request& req, Reply& rep, std::string_view name, std::string_view data);

}  // namespace dv
