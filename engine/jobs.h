// Download jobs: the record, and the registry that runs and remembers them.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/dlreq.h"
#include "platform/context.h"
#include "platform/locked.h"
#include "platform/result.h"

namespace dv {

// "Waiting": a download queued behind the ones that run. "Paused": stopped
// by the user with its partial files kept; "interrupted": running when the
// program ended (found so in the journal at the next start). Both resume.
// "Recording": a live broadcast being recorded until the user stops it.
enum class JobState {
    Waiting, Starting, Downloading, Merging, Compressing, Recording, Done, Error, Canceled, Paused, Interrupted
};

// The state's name as the page knows it ("waiting", "starting", ...).
std::string_view jobStateText(JobState s);
// Waiting to compressing: the job still owns a running engine or will.
bool isActive(JobState s);

// Downloads (single ones and list items alike) run this many at a time by
// default; the others wait their turn.
inline constexpr int defaultAtOnce = 3;
inline constexpr int minAtOnce = 1;
inline constexpr int maxAtOnce = 6;

// What a job shows; reached only under the job's lock.
struct JobStatus {
    JobState state = JobState::Starting;
    double percent = 0;
    std::string speed;
    std::string eta;
    std::string file;
    std::int64_t size = 0;
    std::int64_t height = 0;  // of a finished video's file, when the engine named it
    std::string error;
    std::string errorDetails;  // the engine's own words about Error, for a details line; often empty
    bool canceled = false;  // the user asked for the end
    bool pausing = false;   // the user asked for a pause
    bool stopping = false;  // the user asked a recording to end, keeping what it has
    std::int64_t recorded = 0;  // seconds a recording has run
    // Canceled during its compression: the download was kept, as File.
    bool kept = false;
    // The registry's revision of the last change: a poll asks for what
    // changed after the revision it last saw.
    std::uint64_t rev = 0;
};

// What a job is about; set at creation, never changed.
struct JobInfo {
    std::string title, thumbnail;  // as the page knew them, possibly empty
    std::string kind, value;       // the download choice
    std::int64_t created = 0;      // seconds since 1970
    std::int64_t originalSize = 0; // a compressed copy: the size of the file it was made from
    // A list item's place in its list as the page showed it (1 for the
    // top); 0 for a single download. The items of one list share Created,
    // so that the downloads list keeps them in the page's order.
    std::int64_t place = 0;
};

// A job as the downloads list shows it, live or remembered.
struct JobRecord {
    std::string id;
    JobInfo info;
    JobStatus status;
    std::uint64_t seq = 0;  // creation order in this run; 0 for a job of an earlier run
    // What a download asked for, to run it again (null for a compression).
    std::shared_ptr<const DlReq> request;
};

// The downloads list's order: newest first, by creation.
inline bool listedBefore(const JobInfo& a, std::uint64_t seq, const JobInfo& b, std::uint64_t otherSeq) {
    if (a.created != b.created) return a.created > b.created;
    // Within one second: single downloads (newest first) above list items,
    // which share their list's moment and keep the page's order. Every
    // comparison must agree with every other (sorting and inserting rely on
    // a strict order), so single and list items are never mixed by seq.
    const bool aListed = a.place > 0;
    const bool bListed = b.place > 0;
    if (aListed != bListed) return !aListed;
    if (aListed && a.place != b.place) return a.place < b.place;
    return seq > otherSeq;
}

// The registry's revision counter, shared with its jobs.
using RevClock = std::shared_ptr<std::atomic<std::uint64_t>>;

struct Job {
    std::string id;                 // set at creation, never changed
    std::uint64_t seq = 0;          // creation order in this run; set at creation, never changed
    JobInfo info;                   // set at creation, never changed
    std::function<void()> cancel;   // set at creation, never changed
    RevClock revs;                  // set at creation, never changed; null outside a registry
    std::shared_ptr<const DlReq> request;  // set at creation, never changed; null for a task
    Locked<JobStatus> status;

    // Runs one change of the job's fields under its lock. A change does no
    // input or output, never waits and takes no other lock.
    template <class F>
    void set(F&& change) {
        status.with([&](JobStatus& s) {
            std::forward<F>(change)(s);
            if (revs) s.rev = ++*revs;
        });
    }
    JobStatus snapshot() const { return status.copy(); }
};

using JobPtr = std::shared_ptr<Job>;
using RecordPtr = std::shared_ptr<const JobRecord>;

// Registers a job about info that runs `run` on a thread of its own: the
// compression of a file that an earlier job finished.
using TaskRun = std::function<void(const JobPtr&, const ContextPtr&)>;

// The jobs of the program: the running ones, the queue of downloads that
// wait their turn, and the finished ones remembered in a file of the data
// folder (its form is engine/history.h). A job that ends moves from the
// running ones to the remembered ones, so memory stays flat however many
// jobs a run sees.
//
// One private lock guards the registry; it is taken before a job's own lock
// and never held while a thread starts, a file is read or written, or a
// child is signalled, so that a look-up never waits behind those.
class JobRegistry {
public:
    JobRegistry();
    // Waits until every job's thread is done with the registry.
    ~JobRegistry();
    JobRegistry(const JobRegistry&) = delete;
    JobRegistry& operator=(const JobRegistry&) = delete;

    // Reads the remembered jobs at path and from then on writes every change
    // to it. A file that cannot be read as a history is set aside as
    // "<path>.bad" and the registry starts empty. Without open() the jobs
    // are remembered for this run only.
    void open(const std::string& path);

    // Registers a download under a fresh id drawn from newId (first 8
    // characters; drawn again on the rare clash) in state "waiting"; it
    // starts, in the order of the requests, once fewer than atOnce()
    // downloads run. A waiting job holds no thread. A job that finds no
    // thread when its turn comes ends in "error". A recording ("live") does
    // not wait: it starts at once and holds none of those places.
    JobPtr startJob(const DlReq& r, const std::function<std::string()>& newId);

    // Registers a task in state first and starts it at once on a thread of
    // its own. nullptr when no thread can be had: the task is then gone.
    JobPtr startTask(const JobInfo& info, JobState first, TaskRun run, const std::function<std::string()>& newId);

    // How many downloads run at once (minAtOnce to maxAtOnce; clamped).
    int atOnce() const;
    void setAtOnce(int n);
    // The speed limit of downloads that start from now on, KiB/s (0: none).
    void setSpeedLimit(std::int64_t kib);

    bool anyActive() const;
    JobPtr find(const std::string& id) const;
    // A job of this run that is still running, or a finished one (of this
    // run or remembered from an earlier one).
    std::optional<JobRecord> findRecord(const std::string& id) const;

    // Marks the job canceled and ends its context; false for an unknown id.
    // A waiting job leaves the queue and ends "canceled" at once, never
    // started.
    bool cancel(const std::string& id);
    // Stops a running or waiting download and keeps its partial files; the
    // job ends "paused". Runs a paused or interrupted download again in its
    // own staging folder, under its id, so that the engine continues what
    // is there. Runs a failed, cancelled or interrupted download afresh from
    // its request, as a new job in place of the old one. Each answers the
    // user's message (Arabic) when the job's state allows none of it.
    Status pause(const std::string& id);
    // Ends a recording and keeps what it recorded: the job goes on to its
    // file and ends "done". A recording that has not begun yet ends as if
    // cancelled. The user's message when the job records nothing.
    Status stopRecording(const std::string& id);
    Result<JobPtr> resume(const std::string& id);
    Result<JobPtr> retry(const std::string& id, const std::function<std::string()>& newId);
    // Whether the job's staging folder must stay: it runs, or it can resume.
    bool keepsStaging(const std::string& id) const;

    // Forgets finished jobs (never their files); running jobs stay. forget
    // takes any remembered job the user names; forgetAll only those finished
    // for good (done, failed, cancelled, an interrupted recording): paused
    // and interrupted downloads stay, to be resumed.
    bool forget(const std::string& id);
    void forgetAll();

    // Remembers a finished job as if it had run (tests, and jobs of an
    // earlier run); the oldest beyond historyCap are dropped.
    void remember(JobRecord r);

    // The jobs for the downloads list, newest first, without copying a
    // record: with since, only those changed after that revision, unless
    // something was removed since then or since is not a revision of this
    // run, when all are listed and full is set.
    struct Listing {
        bool full = true;
        std::uint64_t rev = 0;        // ask for changes after this next time
        std::vector<JobPtr> live;     // newest first
        std::vector<RecordPtr> done;  // newest first
    };
    Listing list(std::optional<std::uint64_t> since = std::nullopt) const;
    // The same, as records, newest first (tests and small callers).
    std::vector<JobRecord> records() const;

private:
    struct Queued {
        JobPtr j;
        ContextPtr ctx;
        DlReq r;
    };
    JobPtr makeJob(const JobInfo& info, JobState first, const ContextPtr& ctx,
                   const std::function<std::string()>& newId, std::optional<DlReq> request = std::nullopt);
    void enqueue(const JobPtr& j, const ContextPtr& ctx, const DlReq& r);
    void dispatch();
    // Starts a queued job's thread; counted: it holds one of the atOnce places.
    void launch(Queued q, bool counted);
    void retire(const JobPtr& j);
    void rememberLocked(RecordPtr r);
    void flush();
    void threadEnded();

    mutable std::mutex mu_;
    std::unordered_map<std::string, JobPtr> live_;
    std::map<std::uint64_t, JobPtr> liveBySeq_;  // oldest first
    std::vector<RecordPtr> done_;                // newest first by creation
    std::deque<Queued> waiting_;
    int running_ = 0;  // downloads that hold a thread
    int atOnce_ = defaultAtOnce;
    std::int64_t speedLimit_ = 0;
    int threads_ = 0;  // every thread of a job, for the destructor
    std::condition_variable threadsDone_;
    std::uint64_t lastSeq_ = 0;
    RevClock revs_;
    std::uint64_t firstRev_ = 0;    // revisions of this run are above it
    std::uint64_t removedRev_ = 0;  // the revision of the last removal
    std::string path_;
    std::mutex saveMu_;  // one writer of the file at a time; taken before mu_
};

// The program's registry.
JobRegistry& jobRegistry();

}  // namespace dv
