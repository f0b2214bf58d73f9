// "/api/update": one self-update of yt-dlp, reported before and after.
#pragma once
#include "server/http.h"

namespace dv {

Handler updateHandler();

}  // namespace dv
