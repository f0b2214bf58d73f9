// The route table of the program: the page, the three ways in without the
// token (hand-off and window codes), and every other "/api/" endpoint behind
// the token check.
#pragma once
#include <functional>
#include <string>

#include "api/settings.h"
#include "engine/jobs.h"
#include "server/router.h"

namespace dv {

// The saved download folder lives with the program's data, which the
// handlers do not own.
struct FolderSetting {
    std::function<std::string()> load;
    std::function<void(const std::string&)> save;
};

// The job endpoints serve jobs, which outlives the router.
Router buildRoutes(const FolderSetting& folder, JobRegistry& jobs, SettingsHooks settings);

}  // namespace dv
