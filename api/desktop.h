// "/api/pickfolder" and "/api/reveal": the folder dialog, and opening the
// file of a finished job or showing it in its folder.
#pragma once
#include "engine/jobs.h"
#include "server/http.h"

namespace dv {

Handler pickFolderHandler();
Handler revealHandler(const JobRegistry& registry);

}  // namespace dv
