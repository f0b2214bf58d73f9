// "/api/pickfolder", "/api/reveal" and "/api/openfolder": the folder dialog,
// opening the file of a finished job or showing it in its folder, and opening
// the downloads folder.
#pragma once
#include "engine/jobs.h"
#include <functional>
#include <string>

#include "server/http.h"

namespace dv {

Handler pickFolderHandler();
Handler revealHandler(const JobRegistry& registry);
Handler openFolderHandler(std::function<std::string()> loadFolder);

}  // namespace dv
