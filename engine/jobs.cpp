#include "engine/jobs.h"

#include <algorithm>
#include <chrono>

#include "engine/dlreq.h"
#include "engine/download.h"
#include "engine/history.h"
#include "platform/context.h"
#include "platform/thread.h"

namespace dv {

std::mutex jobsMu;
std::map<std::string, JobPtr> jobs;

std::string_view jobStateText(JobState s) {
    switch (s) {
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
    return s == JobState::Starting || s == JobState::Downloading || s == JobState::Merging ||
           s == JobState::Compressing;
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
        for (const auto& [id, j] : jobs) out.push_back({id, j->Info, j->snapshot()});
        for (auto& r : history().list()) out.push_back(std::move(r));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const jobRecord& a, const jobRecord& b) { return a.Info.Created > b.Info.Created; });
    return out;
}

namespace {

// A finished job leaves the registry for the history in one step, so that a
// look-up finds it in one place or the other at every moment.
void retire(const JobPtr& j) {
    {
        std::lock_guard lk(jobsMu);
        jobStatus s = j->snapshot();
        s.canceled = false;
        history().add({j->ID, j->Info, std::move(s)});
        jobs.erase(j->ID);
    }
    history().flush();
}

}  // namespace

JobPtr startJob(const dlReq& r, const std::function<std::string()>& newId) {
    // The job outlives the request: its context hangs off the background.
    ContextPtr ctx = Context::withCancel(Context::background());
    auto j = std::make_shared<job>();
    j->Info = {r.Title, r.Thumbnail, r.Kind, r.Value,
               std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()};
    j->cancel = [ctx] { ctx->cancel(); };
    std::lock_guard lk(jobsMu);
    // Ids are 32 random bits; a repeat would silently replace a job the
    // page may still follow, so draw again in that unlikely case.
    do {
        j->ID = newId().substr(0, 8);
    } while (jobs.count(j->ID) || history().find(j->ID));
    if (!runDetached([j, ctx, r] {
            runJob(j, ctx, r);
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
    JobPtr j = findJob(id);
    if (!j) return false;
    j->set([](jobStatus& s) { s.canceled = true; });
    j->cancel();  // no lock held: it kills the running child
    return true;
}

}  // namespace dv
