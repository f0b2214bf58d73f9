#include "api/info.h"

#include "api/info_reply.h"
#include "engine/probe.h"
#include "server/replies.h"

namespace dv {

Handler infoHandler() {
    return [](const Request& req, Reply& rep) {
        // The probe ends when the page goes away.
        auto info = probeLink(req.context(), req.query("url"));
        if (!info) {
            jsonOut(rep, infoErrorReply(info.error()));
            return;
        }
        jsonOut(rep, isListInfo(info.value()) ? listReply(info.value()) : infoReply(info.value()));
    };
}

}  // namespace dv
