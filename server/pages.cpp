/*
 * Serves the page tree from an in-memory lookup. pageHandler answers "/" and "/index.html" with
 * the index it fetched once when it was made, sent with the page policy and no-store. Any other
 * path loses its leading slash, is looked up, and goes through serveContent. serveContent picks a
 * content type from the extension or the first bytes, and honours a single byte range from the
 * Range header through parseRange.
 */
#include "server/pages.h"

#include <cstdint>

#include "server/replies.h"

namespace dv {
namespace {

std::string contentTypeFor(std::string_view name, std::string_view data) {
    auto dot = name.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".json") return "application/json";
    // Fonts carry their type in their first bytes.
    if (data.size() >= 4 && (data.substr(0, 4) == std::string_view("\x00\x01\x00\x00", 4) || data.substr(0, 4) == "true"))
        return "font/ttf";
    if (data.substr(0, 4) == "OTTO") return "font/otf";
    if (data.substr(0, 4) == "wOF2") return "font/woff2";
    // Anything the extension and the first bytes do not identify is sent as octet-stream.
    return "application/octet-stream";
}

// Parses a single "bytes=" range against a size. nullopt: no usable Range
// header (serve the whole file); {-1,-1}: unsatisfiable.
std::optional<std::pair<int64_t, int64_t>> parseRange(std::string_view h, int64_t size) {
    if (h.substr(0, 6) != "bytes=") return std::nullopt;
    std::string_view spec = h.substr(6);
    if (spec.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: send it whole
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        return s;
    };
    spec = trim(spec);
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto num = [](std::string_view s, int64_t& out) {
        // Capping at 18 digits keeps out*10 within int64_t; a longer number makes the header
        // unusable and the whole file is sent.
        if (s.empty() || s.size() > 18) return false;
        out = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    int64_t first = 0, last = 0;
    // The suffix form "-N" means the last N bytes, clamped to the size: with size 100, "bytes=-30"
    // gives 70-99 and "bytes=-500" gives 0-99.
    if (a.empty()) {
        if (!num(b, last)) return std::nullopt;
        if (last == 0) return std::make_pair(int64_t{-1}, int64_t{-1});
        if (last > size) last = size;
        return std::make_pair(size - last, size - 1);
    }
    if (!num(a, first)) return std::nullopt;
    // A start at or past the end cannot overlap the file, so this is the unsatisfiable case rather
    // than a whole-file reply.
    if (first >= size) return std::make_pair(int64_t{-1}, int64_t{-1});
    if (b.empty()) return std::make_pair(first, size - 1);
    // A reversed range is ignored, and an end past the file is clamped, so "bytes=10-999" on 100
    // bytes gives 10-99.
    if (!num(b, last) || last < first) return std::nullopt;
    if (last >= size) last = size - 1;
    return std::make_pair(first, last);
}

}  // namespace

void serveContent(const Request& req, Reply& rep, std::string_view name, std::string_view data) {
    rep.setHeader("Content-Type", contentTypeFor(name, data));
    rep.setHeader("Accept-Ranges", "bytes");
    const auto size = static_cast<int64_t>(data.size());
    std::string range = req.header("Range");
    if (!range.empty()) {
        auto r = parseRange(range, size);
        // A negative first value is parseRange's unsatisfiable marker; the 416 reply states the
        // full size so that the client can ask again.
        if (r && r->first < 0) {
            textError(rep, 416, "invalid range: failed to overlap");
            rep.setHeader("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        if (r) {
            rep.status = 206;
            rep.setHeader("Content-Range", "bytes " + std::to_string(r->first) + "-" + std::to_string(r->second) +
                                               "/" + std::to_string(size));
            // The length counts both ends: 10-99 sends 90 bytes.
            rep.body.assign(data.substr(static_cast<size_t>(r->first), static_cast<size_t>(r->second - r->first + 1)));
            return;
        }
    }
    rep.status = 200;
    rep.body.assign(data);
}

Handler pageHandler(FileLookup files) {
    // The page tree never changes while the program runs.
    auto page = files("index.html");
    return [files = std::move(files), page](const Request& req, Reply& rep) {
        if (req.path == "/" || req.path == "/index.html") {
            if (!page) {
                textError(rep, 404, "404 page not found");
                return;
            }
            rep.status = 200;
            rep.setHeader("Content-Type", "text/html; charset=utf-8");
            rep.setHeader("Cache-Control", "no-store");
            rep.setHeader("Content-Security-Policy", std::string(pagePolicy));
            rep.body.assign(*page);
            return;
        }
        std::string_view name = req.path;
        name.remove_prefix(1);
        // An empty name, or one ending in "/", names a directory and is never looked up.
        auto data = name.empty() || name.back() == '/' ? std::nullopt : files(name);
        if (!data) {
            textError(rep, 404, "404 page not found");
            return;
        }
        serveContent(req, rep, name, *data);
    };
}

}  // namespace dv
