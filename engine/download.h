// One download run: yt-dlp from "starting" to a final state of the job.
#pragma once
#include "engine/dlreq.h"
#include "engine/jobs.h"
#include <functional>
#include <string>

#include "platform/context.h"

namespace dv {

// keepStaging: whether the staging folder of a job id (another job's, found
// in the same folder) must stay; without it every other one is swept.
// Removes from dir what killed runs left: staging folders and the hidden
// output of a compression (".dorvala-*"), except those of ids keep claims.
void sweepStaging(const std::string& dir, const std::function<bool(const std::string&)>& keep);

void runJob(JobPtr j, ContextPtr ctx, DlReq r, std::function<bool(const std::string&)> keepStaging = {});

}  // namespace dv
