// Describing a link through yt-dlp.
#pragma once
#include <string>

#include "engine/probe_model.h"
#include "platform/context.h"
#include "platform/result.h"

namespace dv {

// Runs yt-dlp's "-J" on the link the text holds (linkFromPaste) under a
// 90-second limit that also ends with ctx. A list (see isListInfo) comes
// with its entries as the site lists them; an empty list is an error, and so
// is one video with nothing to download. The error's text is the Arabic
// sentence for the page; its details the engine's own words, if any.
Result<ytInfo> probeLink(const ContextPtr& ctx, const std::string& link);

}  // namespace dv
