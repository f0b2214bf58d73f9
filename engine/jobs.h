// Download jobs: the record, the registry and the three job endpoints.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/json.h"
#include "server/http.h"

namespace dv {

struct job {
    std::mutex mu;              // guards every field below but ID and cancel
    std::string ID;             // set at creation, never changed
    std::string State = "starting";
    double Percent = 0;
    std::string Speed;
    std::string ETA;
    std::string File;
    std::int64_t Size = 0;
    std::string Error;
    std::function<void()> cancel;   // set at creation, never changed
    bool canceled = false;

    // Runs one change of the job's fields under its lock. A change does no
    // input or output, never waits and takes no other lock.
    template <class F>
    void set(F&& change) {
        std::lock_guard lk(mu);
        change();
    }

    // The job's JSON form; the caller holds mu.
    OrderedJson jsonLocked() const;
};

using JobPtr = std::shared_ptr<job>;

// The registry: created empty at start, never emptied. Lock order: jobsMu
// before a job's own lock, never the other way round.
extern std::mutex jobsMu;
extern std::map<std::string, JobPtr> jobs;

bool activeJobs();
JobPtr findJob(const std::string& id);

// Hooks that the job endpoints need from the rest of the program.
struct JobHooks {
    std::function<std::string()> loadFolder;
    std::function<void(const std::string&)> saveFolder;
    std::function<std::string()> newId;
};

Handler downloadHandler(JobHooks hooks);
Handler jobHandler();
Handler cancelHandler();

}  // namespace dv
