#include "server/replies.h"

namespace dv {

namespace {
void setJson(Reply& r, std::string body) {
    r.status = 200;
    r.setHeader("Content-Type", "application/json; charset=utf-8");
    r.body = std::move(body);
    r.body += '\n';
}
}  // namespace

void jsonOut(Reply& r, const Json& v) { setJson(r, encodeJson(v)); }
void jsonOut(Reply& r, const OrderedJson& v) { setJson(r, encodeJson(v)); }

void textError(Reply& r, int status, std::string_view message) {
    r.status = status;
    r.headers.clear();
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    r.setHeader("X-Content-Type-Options", "nosniff");
    r.body.assign(message);
    r.body += '\n';
}

}  // namespace dv
