#include "api/jobs.h"

#include "engine/dlreq.h"
#include "server/replies.h"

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
    j["error"] = s.Error;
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
        hooks.saveFolder(dr.Dir);
        JobPtr j = startJob(dr, hooks.newId);
        if (!j) {
            jsonOut(rep, Json{{"error", "الجهاز مشغول جدًا دلوقتي، جرّب تاني بعد شوية."}});
            return;
        }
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
        jsonOut(rep, jobJson(j->ID, j->snapshot()));
    };
}

Handler cancelHandler() {
    return [](const Request& req, Reply& rep) {
        (void)cancelJob(req.query("id"));
        jsonOut(rep, Json{{"ok", true}});
    };
}

}  // namespace dv
