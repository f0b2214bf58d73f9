#include "engine/dlreq.h"

#include "platform/json.h"
#include "platform/text.h"

namespace dv {

std::optional<dlReq> decodeDlReq(std::string_view body) {
    auto parsed = parseJson(body);
    if (!parsed) return std::nullopt;
    dlReq r;
    bool ok = FieldDecoder()
                  .text("url", r.URL)
                  .text("kind", r.Kind)
                  .text("value", r.Value)
                  .text("dir", r.Dir)
                  .integer("compress", r.Compress)
                  .number("duration", r.Duration)
                  .decode(*parsed);
    if (!ok) return std::nullopt;
    if (!isWebLink(r.URL)) return std::nullopt;
    return r;
}

}  // namespace dv
