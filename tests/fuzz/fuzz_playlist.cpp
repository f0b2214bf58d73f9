// An HLS playlist as a media site serves it, and the engine's description of
// the stream a recording reads: the two things a live broadcast brings in
// from outside.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/hls_playlist.h"
#include "engine/record_model.h"
#include "fuzz_check.h"

namespace {

bool webLinkWithoutSpace(std::string_view s) {
    if (s.rfind("http://", 0) != 0 && s.rfind("https://", 0) != 0) return false;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    const dv::PlaylistReading r = dv::readPlaylist(in);
    FUZZ_CHECK(r.variant.empty() || r.shape == dv::PlaylistShape::Master);
    FUZZ_CHECK(r.variant.find('\n') == std::string::npos);
    if (r.shape != dv::PlaylistShape::NotPlaylist) FUZZ_CHECK(in.find("#EXTM3U") != std::string_view::npos);
    // Whatever the variant line holds, only a web link comes out.
    for (const char* base : {"https://h.example/a/b.m3u8?x=1", "http://127.0.0.1:9/m.m3u8"}) {
        auto link = dv::resolveLink(base, r.variant.empty() ? in : std::string_view(r.variant));
        if (link) FUZZ_CHECK(webLinkWithoutSpace(*link));
    }

    if (auto t = dv::decodeStreamTarget(in)) {
        FUZZ_CHECK(t->inputs.size() == 1 || t->inputs.size() == 2);
        for (const dv::StreamInput& s : t->inputs) {
            FUZZ_CHECK(webLinkWithoutSpace(s.url));
            // Every header ends its own line; none can add another.
            const std::string block = dv::headerBlock(s.headers);
            std::size_t lines = 0;
            for (std::size_t at = 0; (at = block.find('\n', at)) != std::string::npos; ++at) {
                FUZZ_CHECK(at > 0 && block[at - 1] == '\r');
                ++lines;
            }
            FUZZ_CHECK(block.find('\r') == std::string::npos || lines > 0);
            std::size_t crs = 0;
            for (char c : block) crs += c == '\r';
            FUZZ_CHECK(crs == lines && lines <= s.headers.size());
        }
        for (const std::string& a : dv::recordArgs(*t, "/s/recording.ts")) FUZZ_CHECK(a.rfind("file", 0) != 0);
    }
    return 0;
}
