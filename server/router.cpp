#include "server/router.h"

#include "platform/paths.h"
#include "server/replies.h"

namespace dv {

std::string cleanUrlPath(const std::string& p) {
    if (p.empty()) return "/";
    std::string np = p[0] == '/' ? p : "/" + p;
    std::string clean = cleanPathFor(false, np);
    if (np.size() > 1 && np.back() == '/' && clean != "/") clean += '/';
    return clean;
}

void Router::dispatch(const Request& req, Reply& rep) const {
    std::string clean = cleanUrlPath(req.path);
    if (clean != req.path) {
        std::string loc = clean;
        if (!req.rawQuery.empty()) loc += "?" + req.rawQuery;
        rep.status = 301;
        rep.headers.clear();
        rep.setHeader("Location", loc);
        rep.setHeader("Content-Type", "text/html; charset=utf-8");
        rep.body = "<a href=\"" + loc + "\">Moved Permanently</a>.\n\n";
        return;
    }
    auto it = routes_.find(req.path);
    if (it == routes_.end()) it = routes_.find("/");
    if (it == routes_.end()) {
        textError(rep, 404, "404 page not found");
        return;
    }
    it->second(req, rep);
}

}  // namespace dv
