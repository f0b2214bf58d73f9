#include "engine/jobs.h"

#include "engine/dlreq.h"
#include "engine/download.h"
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

JobPtr startJob(const dlReq& r, const std::function<std::string()>& newId) {
    // The job outlives the request: its context hangs off the background.
    ContextPtr ctx = Context::withCancel(Context::background());
    auto j = std::make_shared<job>();
    j->cancel = [ctx] { ctx->cancel(); };
    std::lock_guard lk(jobsMu);
    // Ids are 32 random bits; a repeat would silently replace a job the
    // page may still follow, so draw again in that unlikely case.
    do {
        j->ID = newId().substr(0, 8);
    } while (jobs.count(j->ID));
    if (!runDetached([j, ctx, r] { runJob(j, ctx, r); })) return nullptr;
    jobs[j->ID] = j;
    return j;
}

bool cancelJob(const std::string& id) {
    JobPtr j = findJob(id);
    if (!j) return false;
    j->set([](jobStatus& s) { s.canceled = true; });
    j->cancel();  // no lock held: it kills the running child
    return true;
}

}  // namespace dv
