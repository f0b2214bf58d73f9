#include "engine/dlreq.h"

#include "engine/link_intake.h"
#include "engine/media_list.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace dv {

namespace {

bool knownChoice(const std::string& kind, const std::string& value) {
    if (kind == "video") return value == "best" || isHeightValue(value);
    if (kind == "audio") return value == "mp3" || value == "m4a";
    return false;
}

bool decodeBool(const OrderedJson& j, bool& out) {
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
    return true;
}

// The members one download and a whole list share, decoded and checked.
bool decodeCommon(const OrderedJson& j, dlReq& r, bool list) {
    FieldDecoder d;
    d.text("url", r.URL)
        .text("kind", r.Kind)
        .text("value", r.Value)
        .text("dir", r.Dir)
        .integer("compress", r.Compress)
        .number("duration", r.Duration)
        .text("sub", r.Sub)
        .custom("autoSub", [&r](const OrderedJson& v) { return decodeBool(v, r.AutoSub); });
    if (!list) d.text("title", r.Title).text("thumbnail", r.Thumbnail).integer("item", r.Item);
    if (!d.decode(j)) return false;
    // The link as the user pasted it; what reaches the engine always begins
    // with "http://" or "https://", so yt-dlp can never read it as an option.
    auto link = linkFromPaste(r.URL);
    if (!link) return false;
    r.URL = std::move(*link);
    if (!knownChoice(r.Kind, r.Value)) return false;
    if (r.Compress > maxCompressLevel) return false;
    if (!r.Dir.empty() && !isAbsoluteFolder(r.Dir)) return false;
    if (r.Item < 0 || r.Item > maxItemIndex) return false;
    if (!r.Sub.empty() && !isSubtitleLang(r.Sub)) return false;
    return true;
}

void cleanShown(dlReq& r) {
    r.Title = plainText(r.Title, titleCap);
    r.Thumbnail = webLinkOrEmpty(r.Thumbnail, thumbnailCap);
}

}  // namespace

bool isHeightValue(std::string_view v) {
    if (v.empty() || v.size() > 5 || v[0] == '0') return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<dlReq> decodeDlReq(std::string_view body) {
    auto parsed = parseJson(body);
    if (!parsed) return std::nullopt;
    dlReq r;
    if (!decodeCommon(*parsed, r, false)) return std::nullopt;
    cleanShown(r);
    return r;
}

std::optional<std::vector<dlReq>> decodeDlListReq(std::string_view body) {
    auto parsed = parseJson(body);
    if (!parsed) return std::nullopt;
    dlReq common;
    if (!decodeCommon(*parsed, common, true)) return std::nullopt;
    auto items = parsed->find("items");
    if (items == parsed->end() || !items->is_array() || items->empty() || items->size() > listRequestCap)
        return std::nullopt;
    std::vector<dlReq> out;
    out.reserve(items->size());
    for (const auto& e : *items) {
        if (!e.is_object()) return std::nullopt;
        dlReq r = common;
        std::string url;
        std::int64_t index = 0;
        if (!FieldDecoder()
                 .integer("index", index)
                 .text("url", url)
                 .text("title", r.Title)
                 .text("thumbnail", r.Thumbnail)
                 .number("duration", r.Duration)
                 .decode(e))
            return std::nullopt;
        if (!url.empty()) {
            // Checked exactly as sent, like the link of one download.
            if (!isWebLink(url)) return std::nullopt;
            r.URL = std::move(url);
            r.Item = 0;
        } else {
            if (index < 1 || index > maxItemIndex) return std::nullopt;
            r.Item = index;
        }
        cleanShown(r);
        r.Place = static_cast<std::int64_t>(out.size()) + 1;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace dv
