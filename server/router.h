// Exact-path routing on the decoded path; "/" catches everything else. An
// unclean path ("." or ".." elements, doubled "/") is redirected to its clean
// form before any handler or token check runs.
#pragma once
#include <map>
#include <string>

#include "server/http.h"

namespace dv {

class Router {
public:
    void handle(const std::string& path, Handler h) { routes_[path] = std::move(h); }
    void dispatch(const Request& req, Reply& rep) const;

private:
    std::map<std::string, Handler> routes_;
};

// The clean form of a URL path: always rooted, "." and ".." resolved,
// doubled "/" collapsed, a trailing "/" kept.
std::string cleanUrlPath(const std::string& p);

}  // namespace dv
