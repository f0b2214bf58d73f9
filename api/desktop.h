// "/api/pickfolder" and "/api/reveal": the folder dialog, and opening a
// file or showing it in its folder.
#pragma once
#include "server/http.h"

namespace dv {

Handler pickFolderHandler();
Handler revealHandler();

}  // namespace dv
