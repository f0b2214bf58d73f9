// Re-encoding a finished video smaller with ffmpeg.
#pragma once
#include <cstdint>
#include <string>

#include "engine/jobs.h"
#include "platform/context.h"
#include "platform/result.h"

namespace dv {

// The compressed file's path on success; the input is then deleted. On
// failure the input is untouched and the partial output is gone.
Result<std::string> compress(const ContextPtr& ctx, const JobPtr& j, const std::string& input, std::int64_t level);

// The media duration in seconds from ffmpeg's description of a file; 0 when unknown.
double probeDuration(const std::string& path);

}  // namespace dv
