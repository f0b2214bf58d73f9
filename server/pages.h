// The page handler: the page itself with this process's token written into
// it, and every other file of the page tree as a static file.
#pragma once
#include <functional>
#include <optional>
#include <string_view>

#include "server/http.h"

namespace dv {

using FileLookup = std::function<std::optional<std::string_view>(std::string_view)>;

Handler pageHandler(FileLookup files);

// Answers a byte-range aware GET of one in-memory file.
void serveContent(const Request& req, Reply& rep, std::string_view name, std::string_view data);

}  // namespace dv
