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
// A process started ahead with the same arguments (see warm_run.h) takes
// the link when one waits; the result is the same as a fresh run's.
Result<YtInfo> probeLink(const ContextPtr& ctx, const std::string& link);

// Has an analysis process start and wait for the next link, unless one
// waits already: a page has opened. probeLink does the same after each
// analysis.
void prewarmProbe();

}  // namespace dv
