// "/api/download", "/api/downloadlist", "/api/job", "/api/jobs", "/api/cancel"
// "/api/compress" and "/api/forget".
#pragma once
#include <functional>
#include <string>

#include "engine/jobs.h"
#include "platform/json.h"
#include "server/http.h"

namespace dv {

// What the job endpoints need from the rest of the program.
struct JobHooks {
    std::function<std::string()> loadFolder;
    std::function<void(const std::string&)> saveFolder;
    std::function<std::string()> newId;
};

// A job's JSON form, its fields in the order the page has always read them.
OrderedJson jobJson(const std::string& id, const jobStatus& s);

// The downloads list's form of a job: the same and what the job is about.
OrderedJson listedJobJson(const jobRecord& r);

Handler downloadHandler(JobHooks hooks);
// Items of a list: one queued job per item, their ids in the items' order.
Handler downloadListHandler(JobHooks hooks);
Handler jobHandler();
Handler jobsHandler();
// A finished video compressed into a new file beside it: {"id", "level"}
// in, the new job's id out, or the user's message as "error".
Handler compressHandler(std::function<std::string()> newId);
Handler cancelHandler();
Handler forgetHandler();

}  // namespace dv
