// "/api/info": describes a link and offers its download choices.
#pragma once
#include "server/http.h"

namespace dv {

Handler infoHandler();

}  // namespace dv
