// Download jobs: the record and the registry of this run.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/locked.h"

namespace dv {

enum class JobState { Starting, Downloading, Merging, Compressing, Done, Error, Canceled };

// The state's name as the page knows it ("starting", "downloading", ...).
std::string_view jobStateText(JobState s);
// Starting to compressing: the job still owns a running engine.
bool isActive(JobState s);

// What a job shows; reached only under the job's lock.
struct jobStatus {
    JobState State = JobState::Starting;
    double Percent = 0;
    std::string Speed;
    std::string ETA;
    std::string File;
    std::int64_t Size = 0;
    std::string Error;
    bool canceled = false;  // the user asked for the end
};

struct job {
    std::string ID;                 // set at creation, never changed
    std::function<void()> cancel;   // set at creation, never changed
    Locked<jobStatus> status;

    // Runs one change of the job's fields under its lock. A change does no
    // input or output, never waits and takes no other lock.
    template <class F>
    void set(F&& change) {
        status.with(std::forward<F>(change));
    }
    jobStatus snapshot() const { return status.copy(); }
};

using JobPtr = std::shared_ptr<job>;

// The registry: created empty at start, never emptied. Lock order: jobsMu
// before a job's own lock, never the other way round.
extern std::mutex jobsMu;
extern std::map<std::string, JobPtr> jobs;

bool activeJobs();
JobPtr findJob(const std::string& id);

// Registers a job under a fresh id drawn from newId (first 8 characters;
// drawn again on the rare clash) and starts its run on a thread of its own.
// nullptr when no thread can be had: the job is then not registered.
struct dlReq;
JobPtr startJob(const dlReq& r, const std::function<std::string()>& newId);

// Marks the job canceled and ends its context; false for an unknown id.
bool cancelJob(const std::string& id);

}  // namespace dv
