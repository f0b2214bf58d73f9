/*
 * Reads an HLS playlist's text to tell a master list, a growing live media playlist and an ended
 * one apart, and resolves links found in such text against the playlist's own link. readPlaylist
 * walks the bytes line by line through nextLine and trimmed, keeping only a few flags and the
 * first variant's link. resolveLink accepts only http(s) links free of white space and control
 * bytes, checked with originEnd and cleanLink, both for the base and for the result.
 * hlsPlaylistLink picks the playlist link from the probe's formats.
 */
#include "engine/hls_playlist.h"

#include <algorithm>

#include "platform/text.h"

namespace dv {

namespace {

// The next line of text (without its "\r\n" or "\n"), consumed from rest.
std::string_view nextLine(std::string_view& rest) {
    // With no newline left, substr takes everything and rest becomes empty, so the last line needs
    // no terminator.
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    // A "\r\n" ending leaves a '\r' here; removing it makes "#EXTM3U\r" compare equal.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool cleanLink(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

// The end of "scheme://authority" in an http(s) link; npos for any other.
size_t originEnd(std::string_view link) {
    size_t start = 0;
    if (startsWith(link, "http://")) start = 7;
    else if (startsWith(link, "https://")) start = 8;
    else return std::string_view::npos;
    const size_t end = std::min(link.find_first_of("/?#", start), link.size());
    if (end == start) return std::string_view::npos;  // no host
    return end;
}

}  // namespace

PlaylistReading readPlaylist(std::string_view bytes) {
    PlaylistReading r;
    // A UTF-8 byte order mark before "#EXTM3U" is skipped.
    if (startsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string_view rest = bytes;
    if (trimmed(nextLine(rest)) != "#EXTM3U") return r;
    bool ended = false, vod = false, master = false, wantVariant = false;
    while (!rest.empty()) {
        const std::string_view line = trimmed(nextLine(rest));
        if (line.empty()) continue;
        if (line[0] != '#') {
            // The link after the first "#EXT-X-STREAM-INF" is the first variant.
            if (wantVariant) {
                r.variant = std::string(line);
                wantVariant = false;
            }
            continue;
        }
        if (line == "#EXT-X-ENDLIST") ended = true;
        else if (startsWith(line, "#EXT-X-PLAYLIST-TYPE:")) vod = trimmed(line.substr(21)) == "VOD";
        else if (startsWith(line, "#EXT-X-STREAM-INF")) {
            // Only the first "#EXT-X-STREAM-INF" asks for a link, so variant stays the first
            // one's.
            if (!master) wantVariant = true;
            master = true;
        }
    }
    // A master list counts as Master even if it also carries an end mark.
    if (master) r.shape = PlaylistShape::Master;
    else r.shape = ended || vod ? PlaylistShape::Ended : PlaylistShape::Live;
    return r;
}

std::optional<std::string> resolveLink(std::string_view base, std::string_view ref) {
    const size_t origin = originEnd(base);
    if (origin == std::string_view::npos || !cleanLink(base) || !cleanLink(ref)) return std::nullopt;
    std::string out;
    const size_t colon = ref.find(':');
    const size_t slash = ref.find_first_of("/?#");
    // A colon before any '/', '?' or '#' marks a scheme, as in "https:x"; in "a/b:c" the colon
    // comes too late to count.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        out = std::string(ref);  // has a scheme of its own
    } else if (startsWith(ref, "//")) {
        // Keeps base's scheme: "https:" followed by "//cdn/x".
        out = std::string(base.substr(0, base.find("//"))) + std::string(ref);
    } else if (ref[0] == '/') {
        out = std::string(base.substr(0, origin)) + std::string(ref);
    } else {
        // Relative to the folder of base's path (its query and fragment dropped).
        std::string_view path = base.substr(0, base.find_first_of("?#", origin));
        const size_t lastSlash = path.rfind('/');
        std::string folder = lastSlash == std::string_view::npos || lastSlash < origin
                                 ? std::string(path) + "/"
                                 : std::string(path.substr(0, lastSlash + 1));
        out = folder + std::string(ref);
    }
    if (originEnd(out) == std::string_view::npos) return std::nullopt;
    return out;
}

std::optional<std::string> hlsPlaylistLink(const YtInfo& info) {
    for (const YtFormat& f : info.formats) {
        // Formats read through any other protocol are passed over; the first HLS one with a usable
        // link wins.
        if (f.protocol != "m3u8" && f.protocol != "m3u8_native") continue;
        if (isWebLink(f.url) && cleanLink(f.url)) return f.url;
    }
    return std::nullopt;
}

}  // namespace dv
