// Describing a link through yt-dlp.
#pragma once
#include <string>

#include "engine/probe_model.h"
#include "platform/context.h"
#include "platform/result.h"

namespace dv {

// Runs yt-dlp's "-J" on the link (surrounding white space ignored) under a
// 90-second limit that also ends with ctx. The error is the Arabic sentence
// for the page.
Result<ytInfo> probeLink(const ContextPtr& ctx, const std::string& link);

}  // namespace dv
