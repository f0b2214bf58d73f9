// Whether an HLS playlist still grows: a live broadcast is a media playlist
// that the server keeps extending, with no end mark and no VOD type. The
// engine's generic reader of a bare playlist does not say so itself. The
// playlist's bytes come from the media site: read as hostile text.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "engine/probe_model.h"

namespace dv {

enum class PlaylistShape {
    NotPlaylist,  // no "#EXTM3U" at the start
    Master,       // a list of variants; variant holds the first one's link as written
    Live,         // a media playlist without "#EXT-X-ENDLIST" that is not of type VOD
    Ended,        // a media playlist that ends (end mark, or type VOD)
};

struct PlaylistReading {
    PlaylistShape shape = PlaylistShape::NotPlaylist;
    std::string variant;  // Master only; may be empty when no variant line follows
};

PlaylistReading readPlaylist(std::string_view bytes);

// The link ref names, read against base (an http or https link): absolute,
// host-relative ("//host/..."), path-absolute ("/...") or relative to the
// folder of base. nullopt when base or the result is not an http(s) link, or
// ref holds white space or control characters.
std::optional<std::string> resolveLink(std::string_view base, std::string_view ref);

// The HLS playlist whose growth tells whether the source is live: the link
// of the first format read through HLS ("m3u8", "m3u8_native"), when it is
// an http(s) link; nullopt otherwise.
std::optional<std::string> hlsPlaylistLink(const YtInfo& info);

}  // namespace dv
