// Recording a live broadcast from now until the user stops it: the engine
// finds the stream, the embedded ffmpeg copies it into the staging folder.
#pragma once
#include <string>

#include "engine/dlreq.h"
#include "engine/jobs.h"
#include "platform/context.h"
#include "platform/result.h"

namespace dv {

struct Recorded {
    std::string path;   // the finished file, inside the staging folder
    std::string title;  // the engine's title, possibly empty
};

// Records r.url into dir. The job shows "recording" with the seconds and
// bytes so far; it stops, keeping what it has, when the job's stopping is
// set (ffmpeg is asked to end, so the file closes properly) or when the
// broadcast ends by itself; then the recording becomes an MP4 ("merging").
// A cancel (ctx) kills the recorder and the file is left for the caller to
// remove. An error when nothing was recorded.
Result<Recorded> record(const JobPtr& j, const ContextPtr& ctx, const DlReq& r, const std::string& dir);

}  // namespace dv
