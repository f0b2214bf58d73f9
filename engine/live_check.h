// Reading an HLS playlist to learn whether the source is a live broadcast
// (see hls_playlist.h): a small, bounded fetch through the engine's ffmpeg.
#pragma once
#include <cstddef>
#include <string>

#include "engine/probe_model.h"
#include "platform/context.h"
#include "platform/result.h"

namespace dv {

// The most bytes of a playlist read; a larger one is not judged.
inline constexpr std::size_t playlistCap = 1024 * 1024;

// The bytes at an http(s) link, at most playlistCap of them, fetched by
// ffmpeg (http, https and what they need only; never a local file) under a
// short time limit that also ends with ctx. An error for anything else: no
// web link, a failed fetch, a larger body.
Result<std::string> fetchSmall(const ContextPtr& ctx, const std::string& link);

// Whether the source's HLS playlist (hlsPlaylistLink) still grows, reading
// through a master playlist's first variant. False when it has none, ends,
// or cannot be read: a source is live only when that is known.
bool hlsIsLive(const ContextPtr& ctx, const YtInfo& info);

}  // namespace dv
