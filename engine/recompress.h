// Compressing a video that an earlier job finished: a job of its own, whose
// result is a new file beside the original, which stays.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/jobs.h"
#include "platform/result.h"

namespace dv {

// Starts compressing the file of the finished video job doneId at level
// (1 to maxCompressLevel). The new job, or the user's message (Arabic) when
// there is nothing to compress: an unknown or unfinished job, a sound-only
// download, a file that is no longer where the job left it.
Result<JobPtr> startCompressJob(JobRegistry& registry, const std::string& doneId, std::int64_t level,
                                const std::function<std::string()>& newId);

}  // namespace dv
