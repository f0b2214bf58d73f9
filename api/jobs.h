// "/api/download", "/api/downloadlist", "/api/job", "/api/jobs", "/api/cancel",
// "/api/pause", "/api/resume", "/api/retry", "/api/stop", "/api/compress" and
// "/api/forget".
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "engine/jobs.h"
#include "server/http.h"

namespace dv {

// What the job endpoints need from the rest of the program.
struct JobHooks {
    std::function<std::string()> loadFolder;
    std::function<void(const std::string&)> saveFolder;
    std::function<std::string()> newId;
};

// The one wire form of a job, appended to out as a JSON object: id, state,
// percent (0 to 100), speed, eta, file, size ("recorded": the seconds of a
// recording, while it records), error, kept (cancelled during
// its compression, the download kept as file); with listed, also what
// the job is about (title, thumbnail, kind, value, created) and "missing",
// whether a finished file has gone from its place since (checked only when
// checkMissing; false otherwise).
void appendJobJson(std::string& out, const std::string& id, const JobStatus& s);
void appendListedJobJson(std::string& out, const std::string& id, const JobInfo& info, const JobStatus& s,
                         bool checkMissing);

// The body of "/api/jobs": {"full":true,"jobs":[every job, newest first],"rev":R}
// without since; with since (a "rev" of an earlier answer), only the jobs
// changed after it, "full":false, unless the registry answers in full.
std::string jobsReply(const JobRegistry& registry, std::optional<std::uint64_t> since);

Handler downloadHandler(JobRegistry& registry, JobHooks hooks);
// Items of a list: one queued job per item, their ids in the items' order.
Handler downloadListHandler(JobRegistry& registry, JobHooks hooks);
Handler jobHandler(const JobRegistry& registry);
Handler jobsHandler(const JobRegistry& registry);
// A finished video compressed into a new file beside it: {"id", "level"}
// in, the new job's id out, or the user's message as "error".
Handler compressHandler(JobRegistry& registry, std::function<std::string()> newId);
Handler cancelHandler(JobRegistry& registry);
// "/api/pause?id=", "/api/resume?id=" and "/api/retry?id=": {"ok":true},
// {"id":...} of the job that runs, or {"error":"<the user's message>"}
// when the job's state allows none of it.
Handler pauseHandler(JobRegistry& registry);
Handler resumeHandler(JobRegistry& registry);
Handler retryHandler(JobRegistry& registry, std::function<std::string()> newId);
// "/api/stop?id=": ends a recording, keeping what it recorded; {"ok":true}
// or {"error":"<the user's message>"} when the job records nothing.
Handler stopHandler(JobRegistry& registry);
Handler forgetHandler(JobRegistry& registry);

}  // namespace dv
