// The route table of the program: the page, the three ways in without the
// token (hand-off and window codes), and every other "/api/" endpoint behind
// the token check.
#pragma once
#include <functional>
#include <string>

#include "server/router.h"

namespace dv {

// The saved download folder lives with the program's data, which the
// handlers do not own.
struct FolderSetting {
    std::function<std::string()> load;
    std::function<void(const std::string&)> save;
};

Router buildRoutes(const FolderSetting& folder);

}  // namespace dv
