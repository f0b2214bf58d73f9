#include "engine/jobs.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include "engine/dlreq.h"
#include "engine/download.h"
#include "engine/history.h"
#include "platform/context.h"
#include "platform/messages.h"
#include "platform/thread.h"

namespace dv {

std::mutex jobsMu;
std::map<std::string, JobPtr> jobs;

std::string_view jobStateText(JobState s) {
    switch (s) {
    case JobState::Waiting: return "waiting";
    case JobState::Starting: return "starting";
    case JobState::Downloading: return "downloading";
    case JobState::Merging: return "merging";
    case JobState::Compressing: return "compressing";
    case JobState::Done: return "done";
    case JobState::Error: return "error";
    case JobState::Canceled: return "canceled";
    }
    return "error";
}

bool isActive(JobState s) {
    return s == JobState::Waiting || s == JobState::Starting || s == JobState::Downloading ||
           s == JobState::Merging || s == JobState::Compressing;
}

bool activeJobs() {
    std::lock_guard lk(jobsMu);
    for (const auto& [id, j] : jobs)
        if (j->status.with([](const jobStatus& s) { return isActive(s.State); })) return true;
    return false;
}

JobPtr findJob(const std::string& id) {
    std::lock_guard lk(jobsMu);
    auto it = jobs.find(id);
    return it == jobs.end() ? nullptr : it->second;
}

std::optional<jobRecord> findRecord(const std::string& id) {
    std::lock_guard lk(jobsMu);
    if (auto it = jobs.find(id); it != jobs.end()) return jobRecord{id, it->second->Info, it->second->snapshot()};
    return history().find(id);
}

std::vector<jobRecord> listJobs() {
    std::vector<jobRecord> out;
    {
        std::lock_guard lk(jobsMu);
        // Running jobs in the order they were made, newest first: the items
        // of one list share their second of creation.
        std::vector<JobPtr> live;
        live.reserve(jobs.size());
        for (const auto& [id, j] : jobs) live.push_back(j);
        std::sort(live.begin(), live.end(), [](const JobPtr& a, const JobPtr& b) { return a->seq > b->seq; });
        for (const JobPtr& j : live) out.push_back({j->ID, j->Info, j->snapshot()});
        for (auto& r : history().list()) out.push_back(std::move(r));
    }
    // Newest first; the items of one list (one moment) in the page's order,
    // wherever each is in its run.
    std::stable_sort(out.begin(), out.end(), [](const jobRecord& a, const jobRecord& b) {
        if (a.Info.Created != b.Info.Created) return a.Info.Created > b.Info.Created;
        return a.Info.Place < b.Info.Place;
    });
    return out;
}

namespace {

// Under jobsMu: a finished job leaves the registry for the history in one
// step, so that a look-up finds it in one place or the other at every
// moment. The history is written by the caller, after jobsMu.
void retireLocked(const JobPtr& j) {
    jobStatus s = j->snapshot();
    s.canceled = false;
    history().add({j->ID, j->Info, std::move(s)});
    jobs.erase(j->ID);
}

void retire(const JobPtr& j) {
    {
        std::lock_guard lk(jobsMu);
        retireLocked(j);
    }
    history().flush();
}

// The queue of list items, under jobsMu: the ones waiting, in the order of
// their requests, and how many queued ones run.
struct queuedRun {
    JobPtr j;
    ContextPtr ctx;
    dlReq r;
};
std::deque<queuedRun> waiting;
int queuedRunning = 0;
std::uint64_t lastSeq = 0;

void queuedEnded();

// Under jobsMu: starts waiting jobs while there is room. True when a job
// that could not start was retired and the history needs writing.
bool dispatchLocked() {
    bool retired = false;
    while (queuedRunning < listItemsAtOnce && !waiting.empty()) {
        queuedRun q = std::move(waiting.front());
        waiting.pop_front();
        // A cancelled job has left the queue already; a cancel from now on
        // reaches the run through its context.
        q.j->set([](jobStatus& s) { s.State = JobState::Starting; });
        ++queuedRunning;
        JobPtr j = q.j;
        if (!runDetached([q] {
                runJob(q.j, q.ctx, q.r);
                retire(q.j);
                queuedEnded();
            })) {
            --queuedRunning;
            j->set([](jobStatus& s) {
                s.State = JobState::Error;
                s.Error = msg::busy;
            });
            retireLocked(j);
            retired = true;
        }
    }
    return retired;
}

void queuedEnded() {
    bool retired = false;
    {
        std::lock_guard lk(jobsMu);
        --queuedRunning;
        retired = dispatchLocked();
    }
    if (retired) history().flush();
}

}  // namespace

JobPtr startJob(const dlReq& r, const std::function<std::string()>& newId, StartMode mode) {
    // The job outlives the request: its context hangs off the background.
    ContextPtr ctx = Context::withCancel(Context::background());
    auto j = std::make_shared<job>();
    // Named fields: jobInfo has grown fields that a positional list would
    // fill by mistake (a list item's place read as a compressed copy's size).
    j->Info = {.Title = r.Title,
               .Thumbnail = r.Thumbnail,
               .Kind = r.Kind,
               .Value = r.Value,
               .Created = r.Created > 0 ? r.Created
                                        : std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count(),
               .Place = r.Place};
    j->cancel = [ctx] { ctx->cancel(); };
    if (mode == StartMode::Queued) j->set([](jobStatus& s) { s.State = JobState::Waiting; });
    bool retired = false;
    {
        std::lock_guard lk(jobsMu);
        // Ids are 32 random bits; a repeat would silently replace a job the
        // page may still follow, so draw again in that unlikely case.
        do {
            j->ID = newId().substr(0, 8);
        } while (jobs.count(j->ID) || history().find(j->ID));
        j->seq = ++lastSeq;
        if (mode == StartMode::Queued) {
            jobs[j->ID] = j;
            waiting.push_back({j, ctx, r});
            retired = dispatchLocked();
        } else {
            if (!runDetached([j, ctx, r] {
                    runJob(j, ctx, r);
                    retire(j);
                }))
                return nullptr;
            jobs[j->ID] = j;
        }
    }
    if (retired) history().flush();
    return j;
}

JobPtr startTask(const jobInfo& info, JobState first, TaskRun run, const std::function<std::string()>& newId) {
    ContextPtr ctx = Context::withCancel(Context::background());
    auto j = std::make_shared<job>();
    j->Info = info;
    j->Info.Created =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    j->cancel = [ctx] { ctx->cancel(); };
    j->set([first](jobStatus& s) { s.State = first; });
    std::lock_guard lk(jobsMu);
    do {
        j->ID = newId().substr(0, 8);
    } while (jobs.count(j->ID) || history().find(j->ID));
    j->seq = ++lastSeq;
    if (!runDetached([j, ctx, run = std::move(run)] {
            run(j, ctx);
            retire(j);
        }))
        return nullptr;
    jobs[j->ID] = j;
    return j;
}

bool forgetJob(const std::string& id) {
    const bool found = history().forget(id);
    if (found) history().flush();
    return found;
}

void forgetAllJobs() {
    history().forgetAll();
    history().flush();
}

bool cancelJob(const std::string& id) {
    JobPtr j;
    bool wasWaiting = false;
    {
        std::lock_guard lk(jobsMu);
        auto it = jobs.find(id);
        if (it == jobs.end()) return false;
        j = it->second;
        auto q = std::find_if(waiting.begin(), waiting.end(), [&](const queuedRun& w) { return w.j == j; });
        wasWaiting = q != waiting.end();
        if (wasWaiting) waiting.erase(q);
        j->set([&](jobStatus& s) {
            s.canceled = true;
            if (wasWaiting) s.State = JobState::Canceled;
        });
        if (wasWaiting) retireLocked(j);
    }
    if (wasWaiting) {
        j->cancel();  // nothing runs; ends the unused context
        history().flush();
        return true;
    }
    j->cancel();  // no lock held: it kills the running child
    return true;
}

}  // namespace dv
