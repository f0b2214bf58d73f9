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
                  .text("title", r.Title)
                  .text("thumbnail", r.Thumbnail)
                  .decode(*parsed);
    if (!ok) return std::nullopt;
    if (!isWebLink(r.URL)) return std::nullopt;
    r.Title = plainText(r.Title, titleCap);
    if (!isWebLink(r.Thumbnail) || r.Thumbnail.size() > thumbnailCap || plainText(r.Thumbnail, thumbnailCap) != r.Thumbnail)
        r.Thumbnail.clear();
    return r;
}

}  // namespace dv
