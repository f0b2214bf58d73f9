// Exact-path routing on the decoded path; "/" catches everything else.
// Methods other than GET, HEAD and POST get 405 on every path. An unclean
// path ("." or ".." elements, doubled "/") is redirected to its clean form
// before any handler or token check runs.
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

// A decoded path percent-encoded for a header: only unreserved characters
// and "/" stay as they are.
std::string encodeUrlPath(std::string_view decoded);

// The "Location" of the redirect to a clean path: the path encoded, the raw
// query with anything unsafe escaped; never scheme-relative.
std::string redirectTarget(const std::string& cleanPath, std::string_view rawQuery);

}  // namespace dv
