// The jobs of earlier runs: finished jobs are remembered in a small file of
// the data folder, newest first, so that the page can list what was
// downloaded after the program has been closed and started again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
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
// (not JSON, wrong types); entries in an unfinished state are dropped.
std::string encodeHistory(const std::vector<jobRecord>& records);
std::optional<std::vector<jobRecord>> decodeHistory(std::string_view text);

class History {
public:
    // Reads the file at path and from then on writes every change to it. A
    // file that cannot be read as a history is set aside as "<path>.bad"
    // and the history starts empty.
    void open(const std::string& path);

    // Remembers a finished job in front; the oldest beyond the cap are
    // dropped. Only in memory: flush() writes the file, so that callers can
    // do it after releasing their own locks.
    void add(const jobRecord& r);
    void flush();
    std::optional<jobRecord> find(const std::string& id) const;
    std::vector<jobRecord> list() const;
    // Forgets one job (false when unknown) or every job; files stay where they are.
    bool forget(const std::string& id);
    void forgetAll();

private:
    mutable std::mutex mu_;
    std::mutex saveMu_;  // one writer of the file at a time; taken before mu_
    std::string path_;
    std::vector<jobRecord> records_;  // newest first
};

History& history();

}  // namespace dv
