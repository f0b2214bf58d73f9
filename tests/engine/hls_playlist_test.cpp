/*
 * Tests three helpers for HLS playlists. readPlaylist sorts raw bytes into a PlaylistShape and,
 * for a master, names its first variant. resolveLink joins a playlist's link with a reference
 * found inside it and refuses anything that is not a web link. hlsPlaylistLink picks a format's
 * link from a YtInfo. The table tests run every case in a loop under SCOPED_TRACE, so a failure
 * names its case and the loop still runs the rest.
 */
#include "engine/hls_playlist.h"

#include <gtest/gtest.h>

#include <string>

namespace dv {
namespace {

// The cases require the header at the very start (a UTF-8 byte order mark may come before it). The
// end mark must be a whole tag line once CR and surrounding spaces are trimmed. PLAYLIST-TYPE VOD
// counts as ended, while EVENT counts as ended only with the end mark. The binary case passes its
// length, 10, so the string keeps the leading NUL.
TEST(ReadPlaylist, TellsLiveFromEnded) {
    const struct {
        const char* name;
        std::string bytes;
        PlaylistShape want;
    } cases[] = {
        {"growing", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:2,\ns7.ts\n#EXTINF:2,\ns8.ts\n",
         PlaylistShape::Live},
        {"ended", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n#EXT-X-ENDLIST\n", PlaylistShape::Ended},
        {"ended, CRLF and spaces", "#EXTM3U\r\n#EXTINF:2,\r\ns0.ts\r\n  #EXT-X-ENDLIST  \r\n", PlaylistShape::Ended},
        {"VOD without end mark", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2,\ns0.ts\n", PlaylistShape::Ended},
        {"EVENT still going", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:2,\ns0.ts\n", PlaylistShape::Live},
        {"EVENT that ended", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:2,\ns0.ts\n#EXT-X-ENDLIST\n",
         PlaylistShape::Ended},
        {"byte order mark", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:2,\ns0.ts\n", PlaylistShape::Live},
        {"end mark in a segment's name is no end mark", "#EXTM3U\n#EXTINF:2,\nEXT-X-ENDLIST.ts\n", PlaylistShape::Live},
        {"end mark as a prefix only", "#EXTM3U\n#EXTINF:2,\ns0.ts\n#EXT-X-ENDLISTX\n", PlaylistShape::Live},
        {"master", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nhi.m3u8\n",
         PlaylistShape::Master},
        {"no header", "#EXTINF:2,\ns0.ts\n", PlaylistShape::NotPlaylist},
        {"a web page", "<html><body>#EXTM3U</body></html>", PlaylistShape::NotPlaylist},
        {"empty", "", PlaylistShape::NotPlaylist},
        {"binary", std::string("\0\xff\x01#EXTM3U", 10), PlaylistShape::NotPlaylist},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readPlaylist(c.bytes).shape, c.want);
    }
}

// Blank lines, comment lines and the spaces around the URI are skipped. A STREAM-INF with nothing
// after it still decodes, but with an empty variant.
TEST(ReadPlaylist, NamesTheFirstVariantOfAMaster) {
    auto r = readPlaylist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n\n# a comment\n low/index.m3u8 \n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=2\nhi.m3u8\n");
    EXPECT_EQ(r.shape, PlaylistShape::Master);
    EXPECT_EQ(r.variant, "low/index.m3u8");
    EXPECT_EQ(readPlaylist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n").variant, "");
}

// A relative reference replaces the base's last path segment and drops its query. A leading "/"
// keeps only the scheme, host and port. A leading "//" keeps only the scheme. A base with no path
// gets a "/" before the reference. A non-web scheme on either side, a space, an empty reference or
// a hostless "//" is refused.
TEST(ResolveLink, FollowsTheFormsOfAReference) {
    const struct {
        const char* base;
        const char* ref;
        const char* want;  // nullptr: refused
    } cases[] = {
        {"http://127.0.0.1:8/a/b/master.m3u8?t=1", "low/i.m3u8", "http://127.0.0.1:8/a/b/low/i.m3u8"},
        {"http://127.0.0.1:8/a/b/master.m3u8", "/x/i.m3u8", "http://127.0.0.1:8/x/i.m3u8"},
        {"https://h.example/m.m3u8", "//cdn.example/i.m3u8", "https://cdn.example/i.m3u8"},
        {"https://h.example/m.m3u8", "http://other.example/i.m3u8", "http://other.example/i.m3u8"},
        {"https://h.example", "i.m3u8", "https://h.example/i.m3u8"},
        {"https://h.example/m.m3u8", "file:///etc/passwd", nullptr},
        {"https://h.example/m.m3u8", "data:text/plain,hi", nullptr},
        {"https://h.example/m.m3u8", "a b.m3u8", nullptr},
        {"https://h.example/m.m3u8", "", nullptr},
        {"file:///tmp/m.m3u8", "i.m3u8", nullptr},
        {"https://h.example/m.m3u8", "//", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
        auto got = resolveLink(c.base, c.ref);
        if (!c.want) {
            // The streamed `*got` runs only when the expectation fails, and that happens only when
            // a link came back, so it never reads an empty optional.
            EXPECT_FALSE(got) << *got;
        } else {
            // ASSERT ends the whole test here, so `*got` below is never read from an empty result.
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, c.want);
        }
    }
}

TEST(HlsPlaylistLink, TakesTheFirstHlsFormatWithAWebLink) {
    YtInfo info;
    auto format = [](const char* url, const char* protocol) {
        YtFormat f;
        f.url = url;
        f.protocol = protocol;
        return f;
    };
    info.formats = {format("https://h/v.mpd", "http_dash_segments"), format("file:///x.m3u8", "m3u8_native"),
                    format("https://h/a.m3u8", "m3u8_native"), format("https://h/b.m3u8", "m3u8")};
    EXPECT_EQ(hlsPlaylistLink(info).value_or(""), "https://h/a.m3u8");
    // Only the DASH format and the file link remain, so no link may come out.
    info.formats.resize(2);
    EXPECT_FALSE(hlsPlaylistLink(info));
}

}  // namespace
}  // namespace dv
