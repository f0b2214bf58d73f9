// Re-encoding a finished video smaller with ffmpeg.
#pragma once
#include <cstdint>
#include <string>

#include "engine/jobs.h"
#include "platform/context.h"
#include "platform/result.h"

namespace dv {

// The compressed file's path on success; the input is then deleted. On
// failure the input is untouched and the partial output is gone. A file
// that holds no moving picture fails with ErrorKind::NoVideo.
Result<std::string> compress(const ContextPtr& ctx, const JobPtr& j, const std::string& input, std::int64_t level);

// Encodes input into output (replaced if there), keeping the input; the
// job's percent follows the encoding. On failure output is gone.
Status compressTo(const ContextPtr& ctx, const JobPtr& j, const std::string& input, const std::string& output,
                  std::int64_t level);

struct MediaFacts {
    double duration = 0;  // seconds; 0 when unknown
    bool video = false;   // a moving picture, not just cover art
    bool audio = false;
};

// What ffmpeg's description of a file says.
MediaFacts probeMedia(const std::string& path);

}  // namespace dv
