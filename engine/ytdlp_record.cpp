/*
 * Keeps the engine folder's yt-dlp version record and orders version texts. The record is read as
 * trimmed text, "" when missing, unreadable or over maxRecord bytes, and written atomically with a
 * line end. ytdlpNewer parses both sides into year, month, day and build, then compares those
 * arrays.
 */
#include "engine/ytdlp_record.h"

#include <array>
#include <charconv>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace dv {

namespace {

constexpr size_t maxRecord = 256;  // a version and a line end; anything longer is no record of ours

// year, month, day, build (0 when absent)
std::optional<std::array<unsigned, 4>> parts(std::string_view v) {
    std::array<unsigned, 4> out{};
    size_t n = 0;
    while (true) {
        if (n == out.size()) return std::nullopt;
        const size_t dot = v.find('.');
        std::string_view piece = v.substr(0, dot);
        if (piece.empty() || piece.size() > 9) return std::nullopt;
        auto r = std::from_chars(piece.data(), piece.data() + piece.size(), out[n]);
        if (r.ec != std::errc() || r.ptr != piece.data() + piece.size()) return std::nullopt;
        ++n;
        if (dot == std::string_view::npos) break;
        v.remove_prefix(dot + 1);
    }
    // Year, month and day are required: "2024.3.7" gives {2024,3,7,0}, while "24.3.7" or
    // "2024.13.1" gives nullopt.
    if (n < 3 || out[0] < 1000 || out[1] < 1 || out[1] > 12 || out[2] < 1 || out[2] > 31) return std::nullopt;
    return out;
}

}  // namespace

std::string readYtdlpRecord(const std::string& engine) {
    auto text = readFile(joinPath({engine, std::string(ytdlpRecordName)}));
    if (!text || text.value().size() > maxRecord) return {};
    return trimSpace(text.value());
}

Status writeYtdlpRecord(const std::string& engine, const std::string& version) {
    return writeFileAtomic(joinPath({engine, std::string(ytdlpRecordName)}), version + "\n", 0644);
}

bool ytdlpNewer(std::string_view a, std::string_view b) {
    auto pa = parts(trimSpace(a));
    auto pb = parts(trimSpace(b));
    // std::array compares element by element, so build 1 beats an absent build; an unparsable side
    // makes both orders false.
    return pa && pb && *pa > *pb;
}

}  // namespace dv
