// One download run: yt-dlp from "starting" to a final state of the job.
#pragma once
#include "engine/dlreq.h"
#include "engine/jobs.h"
#include "engine/staging.h"
#include <functional>
#include <string>

#include "platform/context.h"

namespace dv {

// keepStaging: whether the staging folder of a job id (another job's, found
// in the same folder) must stay (sweepStaging in engine/staging.h).
// readKind: how the staging folder's name is looked at (a seam for tests).
void runJob(JobPtr j, ContextPtr ctx, DlReq r, std::function<bool(const std::string&)> keepStaging = {},
            Staging::KindReader readKind = entryKind);

}  // namespace dv
