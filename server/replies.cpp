/*
 * Fills in replies for handlers and checks them on the way out. Every JSON form goes through
 * setJson, which sets status 200, the JSON type and a trailing newline. finishReply runs
 * headersSafe first, so a bad header turns the reply into a 500 before the security headers are
 * added.
 */
#include "server/replies.h"

namespace dv {

namespace {
void setJson(Reply& r, std::string body) {
    r.status = 200;
    r.setHeader("Content-Type", "application/json; charset=utf-8");
    r.body = std::move(body);
    r.body += '\n';
}

// The explicit length 3 keeps the NUL inside the set; a plain C string would end before it.
bool lineSafe(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// A header name is an HTTP token: letters, digits and a few marks.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}
}  // namespace

void jsonOut(Reply& r, const Json& v) { setJson(r, encodeJson(v)); }
void jsonOut(Reply& r, const OrderedJson& v) { setJson(r, encodeJson(v)); }
void jsonTextOut(Reply& r, std::string text) { setJson(r, std::move(text)); }

void textError(Reply& r, int status, std::string_view message) {
    r.status = status;
    // Headers set before this call are dropped, so callers add theirs afterwards, as the 416 reply
    // does.
    r.headers.clear();
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    r.setHeader("X-Content-Type-Options", "nosniff");
    r.body.assign(message);
    r.body += '\n';
}

bool headersSafe(const Reply& r) {
    for (const auto& [k, v] : r.headers)
        if (!isToken(k) || !lineSafe(v)) return false;
    return true;
}

void finishReply(Reply& r) {
    if (!headersSafe(r)) textError(r, 500, "internal error");
    if (r.header("Content-Security-Policy").empty()) r.setHeader("Content-Security-Policy", std::string(basePolicy));
    r.setHeader("X-Frame-Options", "DENY");
    r.setHeader("X-Content-Type-Options", "nosniff");
    r.setHeader("Referrer-Policy", "no-referrer");
}

}  // namespace dv
