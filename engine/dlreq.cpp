/*
 * Turns the JSON body of a single download request, or of a list request, into checked DlReq
 * values, returning nullopt at the first rule that fails. decodeCommon reads the members both
 * forms share, replaces the pasted link with the one linkFromPaste finds, and applies every range
 * and kind rule. cleanShown then bounds the display fields. A list request decodes its shared
 * members once into a template that each item copies before reading its own link, index, title,
 * thumbnail and duration.
 */
#include "engine/dlreq.h"

#include "engine/link_intake.h"
#include "engine/media_list.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace dv {

namespace {

// An unknown kind is refused whatever its value, and a video height goes through isHeightValue, so
// "0720" or "123456" fail.
bool knownChoice(const std::string& kind, const std::string& value) {
    if (kind == "video") return value == "best" || isHeightValue(value);
    if (kind == "audio") return value == "mp3" || value == "m4a";
    if (kind == "live") return value == "record";
    return false;
}

// Only a JSON boolean is accepted; a number or the text "true" leaves out untouched and refuses
// the request.
bool decodeBool(const OrderedJson& j, bool& out) {
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
    return true;
}

// The members one download and a whole list share, decoded and checked.
bool decodeCommon(const OrderedJson& j, DlReq& r, bool list) {
    FieldDecoder d;
    d.text("url", r.url)
        .text("kind", r.kind)
        .text("value", r.value)
        .text("dir", r.dir)
        .integer("compress", r.compress)
        .number("duration", r.duration)
        .text("sub", r.sub)
        .custom("autoSub", [&r](const OrderedJson& v) { return decodeBool(v, r.autoSub); });
    // Title, thumbnail and item are read only for a single download, because in a list each item
    // brings its own.
    if (!list) d.text("title", r.title).text("thumbnail", r.thumbnail).integer("item", r.item);
    if (!d.decode(j)) return false;
    // The link as the user pasted it; what reaches the engine always begins
    // with "http://" or "https://", so yt-dlp can never read it as an option.
    auto link = linkFromPaste(r.url);
    if (!link) return false;
    r.url = std::move(*link);
    if (!knownChoice(r.kind, r.value)) return false;
    // Only the upper bound is checked: zero or a negative level means no compression rather than
    // an error.
    if (r.compress > maxCompressLevel) return false;
    if (!r.dir.empty() && !isAbsoluteFolder(r.dir)) return false;
    if (r.item < 0 || r.item > maxItemIndex) return false;
    if (!r.sub.empty() && !isSubtitleLang(r.sub)) return false;
    // A recording is one broadcast as it comes: never a list's, compressed
    // or with subtitles.
    if (r.kind == "live" && (list || r.compress > 0 || r.item != 0 || !r.sub.empty())) return false;
    return true;
}

void cleanShown(DlReq& r) {
    r.title = plainText(r.title, titleCap);
    r.thumbnail = webLinkOrEmpty(r.thumbnail, thumbnailCap);
}

}  // namespace

// For example "720" passes, while "", "0", "007" and "123456" fail, which keeps any height at or
// below 99999.
bool isHeightValue(std::string_view v) {
    if (v.empty() || v.size() > 5 || v[0] == '0') return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<DlReq> decodeDlReq(std::string_view body) {
    auto parsed = parseJson(body);
    if (!parsed) return std::nullopt;
    DlReq r;
    if (!decodeCommon(*parsed, r, false)) return std::nullopt;
    cleanShown(r);
    return r;
}

std::optional<std::vector<DlReq>> decodeDlListReq(std::string_view body) {
    auto parsed = parseJson(body);
    if (!parsed) return std::nullopt;
    DlReq common;
    if (!decodeCommon(*parsed, common, true)) return std::nullopt;
    auto items = parsed->find("items");
    if (items == parsed->end() || !items->is_array() || items->empty() || items->size() > listRequestCap)
        return std::nullopt;
    std::vector<DlReq> out;
    out.reserve(items->size());
    for (const auto& e : *items) {
        if (!e.is_object()) return std::nullopt;
        DlReq r = common;
        std::string url;
        std::int64_t index = 0;
        if (!FieldDecoder()
                 .integer("index", index)
                 .text("url", url)
                 .text("title", r.title)
                 .text("thumbnail", r.thumbnail)
                 .number("duration", r.duration)
                 .decode(e))
            return std::nullopt;
        // An item with its own link stands alone, so its item number is reset to 0; without a
        // link, index picks the entry from the shared list link.
        if (!url.empty()) {
            // Checked exactly as sent, like the link of one download.
            if (!isWebLink(url)) return std::nullopt;
            r.url = std::move(url);
            r.item = 0;
        } else {
            if (index < 1 || index > maxItemIndex) return std::nullopt;
            r.item = index;
        }
        cleanShown(r);
        // Any bad item refuses the whole list, so place numbers the accepted items from 1 in
        // exactly their request order.
        r.place = static_cast<std::int64_t>(out.size()) + 1;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace dv
