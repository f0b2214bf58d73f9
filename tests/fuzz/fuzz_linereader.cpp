// The bounded line reader over a source that hands out its bytes in pieces
// whose sizes come from the input, as a pipe would, sometimes failing.
//
// Input layout: byte 0 the line bound (0-32), byte 1 the number of piece
// sizes (1-8), then that many piece sizes; a piece size of 0xff is a read
// error at that point. The rest is the stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/linereader.h"
#include "fuzz_check.h"

namespace {

struct Expected {
    std::vector<std::string> lines;
    bool tooLong = false;
};

// The lines of a whole stream, worked out without a buffer.
Expected split(std::string_view s, size_t maxLine) {
    Expected out;
    size_t begin = 0;
    while (begin < s.size()) {
        size_t end = s.find('\n', begin);
        const bool last = end == std::string_view::npos;
        if (last) end = s.size();
        std::string_view line = s.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > maxLine) {
            out.tooLong = true;
            break;
        }
        out.lines.emplace_back(line);
        begin = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t maxLine = data[0] % 33;
    const size_t nPieces = 1 + data[1] % 8;
    if (size < 2 + nPieces) return 0;
    const std::vector<std::uint8_t> pieces(data + 2, data + 2 + nPieces);
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2 + nPieces, size - 2 - nPieces);

    size_t pos = 0, round = 0;
    bool failed = false;
    auto read = [&](char* buf, size_t len) -> dv::Result<size_t> {
        FUZZ_CHECK(len > 0);
        FUZZ_CHECK(!failed);  // nothing reads again after an error
        const std::uint8_t piece = pieces[round++ % pieces.size()];
        if (piece == 0xff) {
            failed = true;
            return dv::Error{"broken pipe"};
        }
        const size_t n = std::min({len, stream.size() - pos, size_t{1} + piece % 64});
        std::memcpy(buf, stream.data() + pos, n);
        pos += n;
        return n;
    };

    dv::LineReader reader(read, maxLine);
    std::vector<std::string> got;
    while (auto line = reader.next()) {
        FUZZ_CHECK(line->size() <= maxLine);
        FUZZ_CHECK(line->find('\n') == std::string_view::npos);
        got.emplace_back(*line);
        FUZZ_CHECK(got.size() <= stream.size() + 1);
    }
    FUZZ_CHECK(!reader.next());  // stays at the end

    const Expected want = split(stream, maxLine);
    if (!failed) {
        FUZZ_CHECK(got == want.lines);
        FUZZ_CHECK(reader.tooLong() == want.tooLong);
    } else {
        // A read error ends the lines early, never with a cut or wrong one:
        // a line is handed out only once its end has been seen.
        FUZZ_CHECK(got.size() <= want.lines.size());
        for (size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == want.lines[i]);
        if (reader.tooLong()) FUZZ_CHECK(want.tooLong && got.size() == want.lines.size());
    }

    if (!failed) {
        reader.drain();
        FUZZ_CHECK(!reader.next());
    }
    return 0;
}
