// One download run: yt-dlp from "starting" to a final state of the job.
#pragma once
#include "engine/dlreq.h"
#include "engine/jobs.h"
#include "platform/context.h"

namespace dv {

void runJob(JobPtr j, ContextPtr ctx, dlReq r);

}  // namespace dv
