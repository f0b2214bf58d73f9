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
    // A quick handler works in memory under short locks only: it never waits
    // for a child, a dialog, the disk or the network. The server runs it on
    // its I/O thread; every other handler gets a thread of its own.
    enum class Speed { Slow, Quick };

    void handle(const std::string& path, Handler h, Speed speed = Speed::Slow) {
        routes_[path] = {std::move(h), speed};
    }
    void dispatch(const Request& req, Reply& rep) const;
    // True when what dispatch does for req is quick: a quick handler, or an
    // answer of the router's own (405, 301, 404).
    bool quick(const Request& req) const;

private:
    struct Route {
        Handler handler;
        Speed speed;
    };
    // The route dispatch runs for req, or nullptr when the router answers
    // itself.
    const Route* find(const Request& req) const;
    std::map<std::string, Route> routes_;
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
