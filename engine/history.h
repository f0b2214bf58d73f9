// The file of the jobs of earlier runs: finished jobs are remembered in a
// small file of the data folder, newest first, so that the page can list
// what was downloaded after the program has been closed and started again.
// JobRegistry reads and writes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/jobs.h"

namespace dv {

// How many finished jobs are remembered; the oldest go first.
inline constexpr std::size_t historyCap = 300;
// A history file larger than this is not ours to read.
inline constexpr std::uint64_t historyFileCap = 4 * 1024 * 1024;

// The file's text form, and its reading: nullopt when it is not a history
// (not JSON, wrong types); entries in an unfinished state are dropped. The
// form is the engine's own storage, written when a job ends, not the page's
// reply (api/jobs.cpp writes that).
std::string encodeHistory(const std::vector<RecordPtr>& records);
std::string encodeHistory(const std::vector<JobRecord>& records);
std::optional<std::vector<JobRecord>> decodeHistory(std::string_view text);

}  // namespace dv
