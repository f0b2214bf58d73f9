// Download jobs: the record and the registry of this run.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/locked.h"

namespace dv {

// "Waiting": a list item queued behind the ones that run (see startJob).
enum class JobState { Waiting, Starting, Downloading, Merging, Compressing, Done, Error, Canceled };

// The state's name as the page knows it ("waiting", "starting", ...).
std::string_view jobStateText(JobState s);
// Waiting to compressing: the job still owns a running engine or will.
bool isActive(JobState s);

// List items download this many at a time; the others wait their turn.
// A single download never waits and does not count.
inline constexpr int listItemsAtOnce = 2;

// What a job shows; reached only under the job's lock.
struct jobStatus {
    JobState State = JobState::Starting;
    double Percent = 0;
    std::string Speed;
    std::string ETA;
    std::string File;
    std::int64_t Size = 0;
    std::int64_t Height = 0;  // of a finished video's file, when the engine named it
    std::string Error;
    std::string ErrorDetails;  // the engine's own words about Error, for a details line; often empty
    bool canceled = false;  // the user asked for the end
};

// What a job is about; set at creation, never changed.
struct jobInfo {
    std::string Title, Thumbnail;  // as the page knew them, possibly empty
    std::string Kind, Value;       // the download choice
    std::int64_t Created = 0;      // seconds since 1970
    std::int64_t OriginalSize = 0; // a compressed copy: the size of the file it was made from
    // A list item's place in its list as the page showed it (1 for the
    // top); 0 for a single download. The items of one list share Created,
    // so that the downloads list keeps them in the page's order.
    std::int64_t Place = 0;
};

// A job as the downloads list shows it, live or remembered.
struct jobRecord {
    std::string ID;
    jobInfo Info;
    jobStatus Status;
};

struct job {
    std::string ID;                 // set at creation, never changed
    std::uint64_t seq = 0;          // creation order in this run; set at creation, never changed
    jobInfo Info;                   // set at creation, never changed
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

// The registry of running jobs. A job that ends moves from here into the
// history, so memory stays flat however many jobs a run sees. Lock order:
// jobsMu before a job's own lock and before the history's.
extern std::mutex jobsMu;
extern std::map<std::string, JobPtr> jobs;

bool activeJobs();
JobPtr findJob(const std::string& id);

// A job of this run that is still running, or a finished one (of this run
// or remembered from an earlier one).
std::optional<jobRecord> findRecord(const std::string& id);
// Every running and remembered job, newest first.
std::vector<jobRecord> listJobs();

// Registers a job under a fresh id drawn from newId (first 8 characters;
// drawn again on the rare clash) and starts its run on a thread of its own.
// nullptr when no thread can be had: the job is then not registered.
//
// Queued (list items): the job is registered "waiting" and starts, in the
// order of the requests, once fewer than listItemsAtOnce queued jobs run; a
// waiting job holds no thread. Never nullptr: a queued job that finds no
// thread when its turn comes ends in "error".
struct dlReq;
enum class StartMode { Now, Queued };
JobPtr startJob(const dlReq& r, const std::function<std::string()>& newId, StartMode mode = StartMode::Now);

// Registers a job about info, in state first, that runs run on a thread of
// its own (as startJob does with a download): the compression of a file
// that an earlier job finished. nullptr when no thread can be had.
using TaskRun = std::function<void(const JobPtr&, const ContextPtr&)>;
JobPtr startTask(const jobInfo& info, JobState first, TaskRun run, const std::function<std::string()>& newId);

// Forgets finished jobs (never their files); running jobs stay.
bool forgetJob(const std::string& id);
void forgetAllJobs();

// Marks the job canceled and ends its context; false for an unknown id. A
// waiting job leaves the queue and ends "canceled" at once, never started.
bool cancelJob(const std::string& id);

}  // namespace dv
