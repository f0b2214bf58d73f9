// One download run: yt-dlp from "starting" to a final state of the job.
#pragma once
#include "engine/dlreq.h"
#include "engine/jobs.h"
#include <functional>
#include <string>

#include "platform/context.h"

namespace dv {

// keepStaging: whether the staging folder of a job id (another job's, found
// in the same folder) must stay (sweepStaging in engine/staging.h).
void runJob(JobPtr j, ContextPtr ctx, DlReq r, std::function<bool(const std::string&)> keepStaging = {});

}  // namespace dv
