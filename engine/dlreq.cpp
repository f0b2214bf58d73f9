#include "engine/dlreq.h"

#include "platform/json.h"
#include "platform/text.h"

namespace dv {

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool knownChoice(const std::string& kind, const std::string& value) {
    if (kind == "video") return value == "best" || isHeightValue(value);
    if (kind == "audio") return value == "mp3" || value == "m4a";
    return false;
}

}  // namespace

bool isHeightValue(std::string_view v) {
    if (v.empty() || v.size() > 5 || v[0] == '0') return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isAbsoluteFolderFor(bool windows, std::string_view dir) {
    if (dir.find('\0') != std::string_view::npos) return false;
    if (!windows) return !dir.empty() && dir[0] == '/';
    if (dir.size() >= 3 && isLetter(dir[0]) && dir[1] == ':' && isSep(dir[2])) return true;
    // "\\host\share": not "\\.\" or "\\?\", which name devices and raw paths.
    return dir.size() >= 3 && isSep(dir[0]) && isSep(dir[1]) && !isSep(dir[2]) && dir[2] != '.' && dir[2] != '?';
}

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
    if (!knownChoice(r.Kind, r.Value)) return std::nullopt;
    if (r.Compress > maxCompressLevel) return std::nullopt;
    if (!r.Dir.empty() && !isAbsoluteFolder(r.Dir)) return std::nullopt;
    r.Title = plainText(r.Title, titleCap);
    if (!isWebLink(r.Thumbnail) || r.Thumbnail.size() > thumbnailCap || plainText(r.Thumbnail, thumbnailCap) != r.Thumbnail)
        r.Thumbnail.clear();
    return r;
}

}  // namespace dv
