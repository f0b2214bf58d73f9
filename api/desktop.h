// "/api/pickfolder", "/api/reveal" and "/api/openfolder": the folder dialog,
// opening the file of a finished job or showing it in its folder, and opening
// the downloads folder.
#pragma once
#include <functional>
#include <string>

#include "server/http.h"

namespace dv {

Handler pickFolderHandler();
Handler revealHandler();
Handler openFolderHandler(std::function<std::string()> loadFolder);

}  // namespace dv
