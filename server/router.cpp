/*
 * Routes requests by exact clean path. dispatch refuses any method other than GET, HEAD and POST
 * with a 405. A path that differs from its cleaned form gets a 301 to the escaped clean path plus
 * the escaped query. Any other request runs the handler that find returns, and find falls back to
 * the "/" route for unknown paths. quick uses the same lookup to report whether a request's route
 * is marked Quick, and it treats a request with no route as quick.
 */
#include "server/router.h"

#include "platform/paths.h"
#include "server/replies.h"

namespace dv {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void appendEscape(std::string& out, unsigned char c) {
    static const char* hex = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

// A raw query as sent, with every byte that has no business in a header
// value or an attribute escaped; escapes already in it stay as they are.
std::string safeQuery(std::string_view q) {
    std::string out;
    for (char ch : q) {
        const auto c = static_cast<unsigned char>(ch);
        // Spaces, control bytes, non-ASCII bytes and the listed marks are escaped, but "%" passes
        // through, so "a%20b c" becomes "a%20b%20c".
        if (c <= 0x20 || c >= 0x7f || std::string_view("\"<>\\^`{|}#'").find(ch) != std::string_view::npos) {
            appendEscape(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string htmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string cleanUrlPath(const std::string& p) {
    // An empty path becomes the root, and a missing leading slash is added before cleaning.
    if (p.empty()) return "/";
    std::string np = p[0] == '/' ? p : "/" + p;
    std::string clean = cleanPathFor(false, np);
    // The request's trailing slash is put back after cleaning, unless the cleaned path is just the
    // root.
    if (np.size() > 1 && np.back() == '/' && clean != "/") clean += '/';
    return clean;
}

std::string encodeUrlPath(std::string_view decoded) {
    std::string out;
    for (char ch : decoded) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || c == '/') {
            out += ch;
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}

std::string redirectTarget(const std::string& cleanPath, std::string_view rawQuery) {
    // The clean path is rooted and has no doubled "/", and after escaping
    // it holds no "\" either: a browser cannot read it as another host.
    std::string loc = encodeUrlPath(cleanPath);
    if (loc.empty() || loc[0] != '/' || (loc.size() > 1 && loc[1] == '/')) loc = "/";
    if (!rawQuery.empty()) loc += "?" + safeQuery(rawQuery);
    return loc;
}

namespace {
bool methodAllowed(const std::string& m) { return m == "GET" || m == "HEAD" || m == "POST"; }
}  // namespace

const Router::Route* Router::find(const Request& req) const {
    // A path that would be redirected has no route here, so quick counts it as quick.
    if (!methodAllowed(req.method) || cleanUrlPath(req.path) != req.path) return nullptr;
    auto it = routes_.find(req.path);
    // Unknown clean paths fall back to the route registered at "/", if there is one.
    if (it == routes_.end()) it = routes_.find("/");
    return it == routes_.end() ? nullptr : &it->second;
}

bool Router::quick(const Request& req) const {
    const Route* r = find(req);
    return !r || r->speed == Speed::Quick;
}

void Router::dispatch(const Request& req, Reply& rep) const {
    // The page uses GET and POST; nothing else reaches a handler.
    if (!methodAllowed(req.method)) {
        textError(rep, 405, "method not allowed");
        rep.setHeader("Allow", "GET, HEAD, POST");
        return;
    }
    std::string clean = cleanUrlPath(req.path);
    if (clean != req.path) {
        const std::string loc = redirectTarget(clean, req.rawQuery);
        rep.status = 301;
        rep.headers.clear();
        rep.setHeader("Location", loc);
        rep.setHeader("Content-Type", "text/html; charset=utf-8");
        // The link repeats the location for clients that do not follow the redirect; htmlEscape
        // turns a "&" from the query into "&amp;" inside the attribute.
        rep.body = "<a href=\"" + htmlEscape(loc) + "\">Moved Permanently</a>.\n\n";
        return;
    }
    const Route* r = find(req);
    if (!r) {
        textError(rep, 404, "404 page not found");
        return;
    }
    r->handler(req, rep);
}

}  // namespace dv
