#include "api/jobs.h"

#include <chrono>

#include "engine/dlreq.h"
#include "engine/recompress.h"
#include "platform/files.h"
#include "platform/long_paths.h"
#include "server/replies.h"
#include "platform/messages.h"

namespace dv {

OrderedJson jobJson(const std::string& id, const jobStatus& s) {
    OrderedJson j;
    j["id"] = id;
    j["state"] = jobStateText(s.State);
    j["percent"] = s.Percent;
    j["speed"] = s.Speed;
    j["eta"] = s.ETA;
    j["file"] = s.File;
    j["size"] = s.Size;
    if (s.Height > 0) j["height"] = s.Height;
    j["error"] = s.Error;
    if (!s.ErrorDetails.empty()) j["details"] = s.ErrorDetails;
    return j;
}

OrderedJson listedJobJson(const jobRecord& r) {
    OrderedJson j = jobJson(r.ID, r.Status);
    j["title"] = r.Info.Title;
    j["thumbnail"] = r.Info.Thumbnail;
    j["kind"] = r.Info.Kind;
    j["value"] = r.Info.Value;
    j["created"] = r.Info.Created;
    // A compressed copy names the size it started from, for «22 → 7 م.ب».
    if (r.Info.OriginalSize > 0) j["originalSize"] = r.Info.OriginalSize;
    if (r.Info.Place > 0) j["place"] = r.Info.Place;
    // A finished file may have been moved or deleted since.
    j["missing"] = r.Status.State == JobState::Done && !r.Status.File.empty() && !statPath(r.Status.File).ok();
    return j;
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
        if (auto refused = downloadFolderRefusal(dr.Dir)) {
            jsonOut(rep, Json{{"error", std::string(*refused)}});
            return;
        }
        hooks.saveFolder(dr.Dir);
        JobPtr j = startJob(dr, hooks.newId);
        if (!j) {
            jsonOut(rep, Json{{"error", msg::busy}});
            return;
        }
        jsonOut(rep, Json{{"id", j->ID}});
    };
}

Handler downloadListHandler(JobHooks hooks) {
    return [hooks = std::move(hooks)](const Request& req, Reply& rep) {
        auto items = decodeDlListReq(req.body);
        if (!items) {
            textError(rep, 400, "bad");
            return;
        }
        // One folder for the whole list; the items share every member but
        // their own.
        std::string dir = items->front().Dir;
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
        for (dlReq& r : *items) {
            r.Dir = dir;
            r.Created = created;
            ids.push_back(startJob(r, hooks.newId, StartMode::Queued)->ID);
        }
        jsonOut(rep, Json{{"ids", std::move(ids)}});
    };
}

Handler jobHandler() {
    return [](const Request& req, Reply& rep) {
        auto r = findRecord(req.query("id"));
        if (!r) {
            textError(rep, 404, "none");
            return;
        }
        jsonOut(rep, jobJson(r->ID, r->Status));
    };
}

Handler jobsHandler() {
    return [](const Request&, Reply& rep) {
        OrderedJson list = OrderedJson::array();
        for (const jobRecord& r : listJobs()) list.push_back(listedJobJson(r));
        OrderedJson reply;
        reply["jobs"] = std::move(list);
        jsonOut(rep, reply);
    };
}

Handler forgetHandler() {
    return [](const Request& req, Reply& rep) {
        if (req.query("all") == "1") {
            forgetAllJobs();
        } else {
            (void)forgetJob(req.query("id"));
        }
        jsonOut(rep, Json{{"ok", true}});
    };
}

Handler compressHandler(std::function<std::string()> newId) {
    return [newId = std::move(newId)](const Request& req, Reply& rep) {
        std::string id;
        std::int64_t level = 0;
        auto parsed = parseJson(req.body);
        const bool read = parsed && FieldDecoder().text("id", id).integer("level", level).decode(*parsed);
        if (!read || id.empty() || level < 1 || level > maxCompressLevel) {
            textError(rep, 400, "bad");
            return;
        }
        auto j = startCompressJob(id, level, newId);
        if (!j) {
            jsonOut(rep, Json{{"error", j.error().text}});
            return;
        }
        jsonOut(rep, Json{{"id", j.value()->ID}});
    };
}

Handler cancelHandler() {
    return [](const Request& req, Reply& rep) {
        (void)cancelJob(req.query("id"));
        jsonOut(rep, Json{{"ok", true}});
    };
}

}  // namespace dv
