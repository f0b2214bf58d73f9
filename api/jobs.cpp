/*
 * Implements the job endpoints and the JSON text of a job. Job objects are written by hand into
 * one string: key and the two field overloads each append a member, and each field ends with a
 * comma, which the writers then overwrite with '}' or follow with more fields. jobsReply merges
 * the registry's live jobs and finished records into one array and tags it with a revision that
 * the page can send back as "since". The handlers decode their input, call the registry and answer
 * with an id, {"ok":true} or the user's message as "error".
 */
#include "api/jobs.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "engine/dlreq.h"
#include "engine/recompress.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/long_paths.h"
#include "server/replies.h"

namespace dv {

namespace {

// Writes only the quoted name and the colon; the caller appends the value right after.
void key(std::string& out, std::string_view name) {
    out += '"';
    out += name;  // the program's own names need no escaping
    out += "\":";
}

// The text goes through appendJsonString; the trailing comma is what appendJobJson later
// overwrites.
void field(std::string& out, std::string_view name, std::string_view text) {
    key(out, name);
    appendJsonString(out, text);
    out += ',';
}

void field(std::string& out, std::string_view name, std::int64_t n) {
    key(out, name);
    out += std::to_string(n);
    out += ',';
}

// Always ends with the comma after "kept": appendJobJson turns it into '}', and
// appendListedJobJson writes its own fields after it.
void appendStatus(std::string& out, const std::string& id, const JobStatus& s) {
    field(out, "id", id);
    field(out, "state", jobStateText(s.state));
    key(out, "percent");
    // The engine's numbers are its own word; the page gets a proper share.
    appendJsonNumber(out, std::clamp(s.percent, 0.0, 100.0));
    out += ',';
    field(out, "speed", s.speed);
    field(out, "eta", s.eta);
    field(out, "file", s.file);
    field(out, "size", s.size);
    // A height of 0 or less leaves the key out.
    if (s.height > 0) field(out, "height", s.height);
    // A recording has no share of a whole: its seconds so far instead.
    if (s.state == JobState::Recording) field(out, "recorded", s.recorded);
    field(out, "error", s.error);
    if (!s.errorDetails.empty()) field(out, "details", s.errorDetails);
    key(out, "kept");
    out += s.kept ? "true," : "false,";
}

// No value for a missing, empty, signed, non-numeric, overflowing or partly numeric text: "42"
// gives 42, while "42x", "-1" and "" all give nothing.
std::optional<std::uint64_t> sinceOf(const Request& req) {
    const std::string text = req.query("since");
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

}  // namespace

void appendJobJson(std::string& out, const std::string& id, const JobStatus& s) {
    out += '{';
    appendStatus(out, id, s);
    // Replaces the comma after "kept" with the closing brace.
    out.back() = '}';
}

void appendListedJobJson(std::string& out, const std::string& id, const JobInfo& info, const JobStatus& s,
                         bool checkMissing) {
    out += '{';
    appendStatus(out, id, s);
    field(out, "title", info.title);
    field(out, "thumbnail", info.thumbnail);
    field(out, "kind", info.kind);
    field(out, "value", info.value);
    field(out, "created", info.created);
    // A compressed copy names the size it started from.
    if (info.originalSize > 0) field(out, "originalSize", info.originalSize);
    if (info.place > 0) field(out, "place", info.place);
    // A finished file may have been moved or deleted since.
    const bool missing =
        checkMissing && s.state == JobState::Done && !s.file.empty() && !statPath(s.file).ok();
    key(out, "missing");
    out += missing ? "true}" : "false}";
}

std::string jobsReply(const JobRegistry& registry, std::optional<std::uint64_t> since) {
    // The registry's lock is held only while it lists its pointers; the
    // jobs' own locks one at a time, and the files' checks under none.
    JobRegistry::Listing l = registry.list(since);
    std::string out;
    // A size hint only: 96 bytes for the wrapper plus 320 per job, so 10 jobs reserve 3296 bytes;
    // the string still grows past it.
    out.reserve(96 + (l.live.size() + l.done.size()) * 320);
    out += l.full ? "{\"full\":true,\"jobs\":[" : "{\"full\":false,\"jobs\":[";
    // Records whether a trailing comma has to be dropped; with no jobs the array stays "[]".
    bool any = false;
    auto add = [&](const std::string& id, const JobInfo& info, const JobStatus& s) {
        appendListedJobJson(out, id, info, s, l.full);
        out += ',';
        any = true;
    };
    // Both lists are newest first: merged by creation.
    size_t d = 0;
    auto addDone = [&] {
        const JobRecord& r = *l.done[d++];
        add(r.id, r.info, r.status);
    };
    for (const JobPtr& j : l.live) {
        while (d < l.done.size() && listedBefore(l.done[d]->info, l.done[d]->seq, j->info, j->seq))
            addDone();
        // One snapshot serves both the rev check and the fields written, so they cannot disagree.
        JobStatus s = j->snapshot();
        // Only live jobs are filtered by rev here, and since is read only when the listing is not
        // full; the finished records are written as the registry listed them.
        if (!l.full && s.rev <= *since) continue;
        add(j->id, j->info, s);
    }
    while (d < l.done.size()) addDone();
    // Drops the comma after the last job.
    if (any) out.pop_back();
    out += "],\"rev\":";
    out += std::to_string(l.rev);
    out += '}';
    return out;
}

Handler downloadHandler(JobRegistry& registry, JobHooks hooks) {
    return [&registry, hooks = std::move(hooks)](const Request& req, Reply& rep) {
        auto r = decodeDlReq(req.body);
        if (!r) {
            textError(rep, 400, "bad");
            return;
        }
        DlReq dr = *r;
        // An empty folder in the request falls back to the saved one; saving it before the job
        // starts makes the next request without a folder reuse it.
        if (dr.dir.empty()) dr.dir = hooks.loadFolder();
        if (auto refused = downloadFolderRefusal(dr.dir)) {
            // The refusal is the user's message, sent as a normal reply rather than an HTTP error.
            jsonOut(rep, Json{{"error", std::string(*refused)}});
            return;
        }
        hooks.saveFolder(dr.dir);
        JobPtr j = registry.startJob(dr, hooks.newId);
        jsonOut(rep, Json{{"id", j->id}});
    };
}

Handler downloadListHandler(JobRegistry& registry, JobHooks hooks) {
    return [&registry, hooks = std::move(hooks)](const Request& req, Reply& rep) {
        auto items = decodeDlListReq(req.body);
        if (!items) {
            textError(rep, 400, "bad");
            return;
        }
        // One folder for the whole list; the items share every member but
        // their own.
        std::string dir = items->front().dir;
        if (dir.empty()) dir = hooks.loadFolder();
        if (auto refused = downloadFolderRefusal(dir)) {
            jsonOut(rep, Json{{"error", std::string(*refused)}});
            return;
        }
        hooks.saveFolder(dir);
        // One moment for the whole list, so that its items stay together in
        // the page's order however long starting them takes.
        const std::int64_t created =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        Json ids = Json::array();
        for (DlReq& r : *items) {
            r.dir = dir;
            r.created = created;
            // Ids are pushed as the jobs start, so their order matches the items'.
            ids.push_back(registry.startJob(r, hooks.newId)->id);
        }
        jsonOut(rep, Json{{"ids", std::move(ids)}});
    };
}

Handler jobHandler(const JobRegistry& registry) {
    return [&registry](const Request& req, Reply& rep) {
        auto r = registry.findRecord(req.query("id"));
        if (!r) {
            textError(rep, 404, "none");
            return;
        }
        std::string out;
        // A single job gets the short object of appendJobJson, without the listed fields or
        // "missing".
        appendJobJson(out, r->id, r->status);
        jsonTextOut(rep, std::move(out));
    };
}

Handler jobsHandler(const JobRegistry& registry) {
    return [&registry](const Request& req, Reply& rep) { jsonTextOut(rep, jobsReply(registry, sinceOf(req))); };
}

Handler forgetHandler(JobRegistry& registry) {
    return [&registry](const Request& req, Reply& rep) {
        // "all=1" forgets every job; otherwise the result of forget is dropped, so an unknown id
        // still answers ok.
        if (req.query("all") == "1") {
            registry.forgetAll();
        } else {
            (void)registry.forget(req.query("id"));
        }
        jsonOut(rep, Json{{"ok", true}});
    };
}

Handler compressHandler(JobRegistry& registry, std::function<std::string()> newId) {
    return [&registry, newId = std::move(newId)](const Request& req, Reply& rep) {
        std::string id;
        std::int64_t level = 0;
        auto parsed = parseJson(req.body);
        const bool read = parsed && FieldDecoder().text("id", id).integer("level", level).decode(*parsed);
        // A bad body, an empty id or a level outside 1 to maxCompressLevel all give 400; level 0
        // is refused.
        if (!read || id.empty() || level < 1 || level > maxCompressLevel) {
            textError(rep, 400, "bad");
            return;
        }
        // A refusal by startCompressJob is the user's message, sent as "error" rather than an HTTP
        // error.
        auto j = startCompressJob(registry, id, level, newId);
        if (!j) {
            jsonOut(rep, Json{{"error", j.error().text}});
            return;
        }
        jsonOut(rep, Json{{"id", j.value()->id}});
    };
}

Handler cancelHandler(JobRegistry& registry) {
    return [&registry](const Request& req, Reply& rep) {
        (void)registry.cancel(req.query("id"));
        jsonOut(rep, Json{{"ok", true}});
    };
}

Handler pauseHandler(JobRegistry& registry) {
    return [&registry](const Request& req, Reply& rep) {
        if (Status s = registry.pause(req.query("id")); !s) {
            jsonOut(rep, Json{{"error", s.error().text}});
            return;
        }
        jsonOut(rep, Json{{"ok", true}});
    };
}

Handler stopHandler(JobRegistry& registry) {
    return [&registry](const Request& req, Reply& rep) {
        if (Status s = registry.stopRecording(req.query("id")); !s) {
            jsonOut(rep, Json{{"error", s.error().text}});
            return;
        }
        jsonOut(rep, Json{{"ok", true}});
    };
}

Handler resumeHandler(JobRegistry& registry) {
    return [&registry](const Request& req, Reply& rep) {
        // The answer names the job that runs, read from the registry's reply.
        auto j = registry.resume(req.query("id"));
        if (!j) {
            jsonOut(rep, Json{{"error", j.error().text}});
            return;
        }
        jsonOut(rep, Json{{"id", j.value()->id}});
    };
}

Handler retryHandler(JobRegistry& registry, std::function<std::string()> newId) {
    return [&registry, newId = std::move(newId)](const Request& req, Reply& rep) {
        // newId is handed on, so the registry can give the retried job a fresh id.
        auto j = registry.retry(req.query("id"), newId);
        if (!j) {
            jsonOut(rep, Json{{"error", j.error().text}});
            return;
        }
        jsonOut(rep, Json{{"id", j.value()->id}});
    };
}

}  // namespace dv
