#include "engine/live_check.h"

#include <chrono>

#include "engine/hls_playlist.h"
#include "engine/runner.h"
#include "platform/text.h"

namespace dv {

namespace {

constexpr auto fetchLimit = std::chrono::seconds(20);

}  // namespace

Result<std::string> fetchSmall(const ContextPtr& parent, const std::string& link) {
    if (!isWebLink(link)) return Error{"not a web link"};
    // "data" in and out: the body byte for byte, whatever it holds; ffmpeg
    // never tries to read it as media. rw_timeout (microseconds) ends a
    // stalled connection, the context a slow trickle.
    ProcessSpec spec = hiddenChild(engineExe("ffmpeg"),
                                   {"-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                                    "http,https,tcp,tls", "-rw_timeout", "10000000", "-f", "data", "-i", link,
                                    "-map", "0", "-c", "copy", "-f", "data", "pipe:1"});
    spec.out = Stdio::Pipe;
    spec.err = Stdio::Pipe;
    ContextPtr ctx = Context::withTimeout(parent, fetchLimit);
    auto p = startBound(ctx, spec);
    if (!p) {
        ctx->cancel();
        return p.error();
    }
    Collected c;
    {
        KillOnDone bind(ctx, *p.value());
        c = collectAll(*p.value(), playlistCap);
    }
    auto failed = exitError(c.exit, ctx);
    ctx->cancel();
    if (c.outCut) return Error{"too large"};
    if (failed) return Error{.text = failed->text, .details = plainText(c.err, 2000)};
    return std::move(c.out);
}

bool hlsIsLive(const ContextPtr& ctx, const YtInfo& info) {
    std::optional<std::string> link = hlsPlaylistLink(info);
    // A master playlist leads to its variants; one step, never a chain.
    for (int step = 0; link && step < 2; ++step) {
        auto body = fetchSmall(ctx, *link);
        if (!body) return false;
        const PlaylistReading r = readPlaylist(body.value());
        if (r.shape == PlaylistShape::Live) return true;
        if (r.shape != PlaylistShape::Master) return false;
        link = resolveLink(*link, r.variant);
    }
    return false;
}

}  // namespace dv
