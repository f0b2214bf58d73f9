#include "engine/jobs.h"

#include <thread>

#include "engine/dlreq.h"
#include "engine/download.h"
#include "platform/context.h"
#include "server/replies.h"

namespace dv {

std::mutex jobsMu;
std::map<std::string, JobPtr> jobs;

OrderedJson job::jsonLocked() const {
    OrderedJson j;
    j["id"] = ID;
    j["state"] = State;
    j["percent"] = Percent;
    j["speed"] = Speed;
    j["eta"] = ETA;
    j["file"] = File;
    j["size"] = Size;
    j["error"] = Error;
    return j;
}

bool activeJobs() {
    std::lock_guard lk(jobsMu);
    for (const auto& [id, j] : jobs) {
        std::lock_guard jl(j->mu);
        if (j->State == "starting" || j->State == "downloading" || j->State == "merging" ||
            j->State == "compressing")
            return true;
    }
    return false;
}

JobPtr findJob(const std::string& id) {
    std::lock_guard lk(jobsMu);
    auto it = jobs.find(id);
    return it == jobs.end() ? nullptr : it->second;
}

Handler downloadHandler(JobHooks hooks) {
    return [hooks = std::move(hooks)](const Request& req, Reply& rep) {
        auto r = decodeDlReq(req.body);
        if (!r) {
            textError(rep, 400, "bad");
            return;
        }
        dlReq dr = *r;
        if (dr.Dir.empty()) dr.Dir = hooks.loadFolder();
        hooks.saveFolder(dr.Dir);

        // The job outlives the request: its context hangs off the background.
        ContextPtr ctx = Context::withCancel(Context::background());
        auto j = std::make_shared<job>();
        // Ids are 32 random bits; a repeat would silently replace a job the
        // page may still follow, so draw again in that unlikely case.
        {
            std::lock_guard lk(jobsMu);
            do {
                j->ID = hooks.newId().substr(0, 8);
            } while (jobs.count(j->ID));
            j->cancel = [ctx] { ctx->cancel(); };
            jobs[j->ID] = j;
        }
        std::thread([j, ctx, dr] { runJob(j, ctx, dr); }).detach();
        jsonOut(rep, Json{{"id", j->ID}});
    };
}

Handler jobHandler() {
    return [](const Request& req, Reply& rep) {
        JobPtr j = findJob(req.query("id"));
        if (!j) {
            textError(rep, 404, "none");
            return;
        }
        std::lock_guard lk(j->mu);
        jsonOut(rep, j->jsonLocked());
    };
}

Handler cancelHandler() {
    return [](const Request& req, Reply& rep) {
        if (JobPtr j = findJob(req.query("id"))) {
            j->set([&] { j->canceled = true; });
            j->cancel();  // no lock held: it kills the running child
        }
        jsonOut(rep, Json{{"ok", true}});
    };
}

}  // namespace dv
