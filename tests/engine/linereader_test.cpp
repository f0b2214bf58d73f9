/*
 * Tests LineReader, which pulls bytes through a read callback and hands out lines of at most a
 * given length. Source stands in for a pipe: it returns random-sized pieces and can fail at a set
 * offset. readAll drives a reader to its end and collects the lines and the tooLong flag. Most
 * tests repeat under 20 seeds, so line ends and CRLF pairs fall at many different places within
 * the reads.
 */
#include "engine/linereader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace dv {
namespace {

// A byte stream that hands out its content in pieces of random size, as a
// pipe does; optionally it fails once `failAt` bytes have been read.
struct Source {
    std::string data;
    std::mt19937 rng;
    // Bytes handed out so far. The drain test compares it with data.size().
    size_t pos = 0;
    // Offset from which every read returns an Error. npos means the reads never fail.
    size_t failAt = std::string::npos;
    // Counts the calls, so a test can prove that no further read happened.
    int reads = 0;

    // n is the smallest of the room in buf, the bytes left and a random size. The random size is
    // capped at 13 or 100000, so both tiny and large pieces occur. Once the data is used up, n is
    // 0, which marks the end of the stream.
    Result<size_t> read(char* buf, size_t len) {
        ++reads;
        // Checks that the reader never asks for zero bytes.
        EXPECT_GT(len, 0u);
        if (pos >= failAt) return Error{"broken pipe"};
        const size_t cap = std::uniform_int_distribution<int>(0, 1)(rng) ? 13 : 100000;
        size_t n = std::min({len, data.size() - pos, std::uniform_int_distribution<size_t>(1, cap)(rng)});
        // Stops exactly at failAt so that the next call fails. For example, pos 7 with failAt 10
        // gives at most 3 bytes.
        if (failAt != std::string::npos) n = std::min(n, failAt - pos);
        std::memcpy(buf, data.data() + pos, n);
        pos += n;
        return n;
    }
};

struct Outcome {
    std::vector<std::string> lines;
    bool tooLong = false;
};

// After the lines run out, one more next() must still give nothing: the end is sticky.
Outcome readAll(Source& src, size_t max) {
    LineReader r([&src](char* b, size_t n) { return src.read(b, n); }, max);
    Outcome out;
    while (auto line = r.next()) out.lines.emplace_back(*line);
    out.tooLong = r.tooLong();
    EXPECT_FALSE(r.next()) << "stays at the end";
    return out;
}

// The rules the table fixes: a CR is dropped only before an LF or at the end of the stream. A line
// of exactly max bytes fits, and the CR of a CRLF is not counted toward it. One byte more sets
// tooLong and ends all lines, even good ones after it. With max 0, only empty lines pass.
TEST(LineReader, SplitsLines) {
    const std::string mib(1'048'576, 'x');
    const struct {
        const char* name;
        std::string input;
        size_t max;
        std::vector<std::string> lines;
        bool tooLong;
    } cases[] = {
        {"empty stream", "", 16, {}, false},
        {"LF and CRLF", "a\r\nb\nc\r\n", 16, {"a", "b", "c"}, false},
        {"last line without line end", "a\nb", 16, {"a", "b"}, false},
        {"empty lines", "\n\r\n\n", 16, {"", "", ""}, false},
        {"CR inside a line stays", "a\rb\n\r\r\n", 16, {"a\rb", "\r"}, false},
        {"CR at the end of the stream is dropped", "a\nb\r", 16, {"a", "b"}, false},
        {"UTF-8 passes whole", "تحميل\nDVP|1|2|3|4|5\n", 16, {"تحميل", "DVP|1|2|3|4|5"}, false},
        {"exactly max, LF", "abcd\nef", 4, {"abcd", "ef"}, false},
        {"exactly max, CRLF", "abcd\r\nef\r\n", 4, {"abcd", "ef"}, false},
        {"exactly max at the end of the stream", "xy\nabcd", 4, {"xy", "abcd"}, false},
        {"exactly max, then CR at the end of the stream", "abcd\r", 4, {"abcd"}, false},
        {"max with a CR of its own, then CRLF", "abc\r\r\n", 4, {"abc\r"}, false},
        {"max minus one, then CRLF", "abc\r\nabcd\n", 4, {"abc", "abcd"}, false},
        {"max plus one", "abcde\nxyz\n", 4, {}, true},
        {"max plus one after good lines", "ab\nabcd\nabcde\nmore\n", 4, {"ab", "abcd"}, true},
        {"max plus a CR that is not a line end", "abcd\rx\n", 4, {}, true},
        {"max plus two CRs", "abcd\r\r\n", 4, {}, true},
        {"max plus one at the end of the stream", "abcde", 4, {}, true},
        {"no room at all", "\n\nx\n", 0, {"", ""}, true},
        {"one MiB line fits", mib + "\n" + mib + "\r\nz", mib.size(), {mib, mib, "z"}, false},
        {"one MiB and one byte does not", "a\n" + mib + "x\nb\n", mib.size(), {"a"}, true},
    };
    for (unsigned seed = 1; seed <= 20; ++seed) {
        for (const auto& c : cases) {
            Source src{c.input, std::mt19937(seed)};
            Outcome got = readAll(src, c.max);
            EXPECT_EQ(got.lines, c.lines) << c.name << ", seed " << seed;
            EXPECT_EQ(got.tooLong, c.tooLong) << c.name << ", seed " << seed;
        }
    }
}

// The 100-byte line exceeds max 8, so the lines stop after "ok". drain must then read the source
// to its very end, and next() still gives nothing.
TEST(LineReader, DrainConsumesTheRest) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        Source src{"ok\n" + std::string(100, 'x') + "\n" + std::string(50000, 'y') + "\nlast\n", std::mt19937(seed)};
        LineReader r([&src](char* b, size_t n) { return src.read(b, n); }, 8);
        EXPECT_EQ(r.next(), std::optional<std::string_view>("ok"));
        EXPECT_FALSE(r.next());
        EXPECT_TRUE(r.tooLong());
        r.drain();
        EXPECT_EQ(src.pos, src.data.size()) << "seed " << seed;
        EXPECT_FALSE(r.next());
    }
}

// Once the stream has ended, drain makes no read call, and tooLong stays false.
TEST(LineReader, DrainAfterTheEndReadsNothing) {
    Source src{"a\n", std::mt19937(1)};
    LineReader r([&src](char* b, size_t n) { return src.read(b, n); }, 8);
    while (r.next()) {
    }
    const int reads = src.reads;
    r.drain();
    EXPECT_EQ(src.reads, reads);
    EXPECT_FALSE(r.tooLong());
}

// A read error ends the lines like the end of a stream does, without setting tooLong.
TEST(LineReader, ReadErrorEndsTheLines) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        Source src{"one\ntwo\nthr", std::mt19937(seed)};
        src.failAt = 10;  // inside "thr": a line cut off by the error is not handed out
        Outcome got = readAll(src, 16);
        EXPECT_EQ(got.lines, (std::vector<std::string>{"one", "two"})) << "seed " << seed;
        EXPECT_FALSE(got.tooLong);
    }
}

}  // namespace
}  // namespace dv
