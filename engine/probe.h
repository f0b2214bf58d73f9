// "/api/info": describes a link through yt-dlp and offers download choices.
#pragma once
#include "server/http.h"

namespace dv {

Handler infoHandler();

}  // namespace dv
