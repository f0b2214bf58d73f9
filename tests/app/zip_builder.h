// A minimal zip writer for the tests: archives made in memory, with the
// offsets of their parts so that a case can damage them on purpose.
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dv::testzip {

// One archive member. deflate picks method 8 (raw deflate) or method 0 (stored). badCrc spoils the
// CRC the same way in both the local and the central record, so the two headers still agree with
// each other.
struct TestEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    bool badCrc = false;       // the recorded CRC-32 does not match the data
    bool badLocalSig = false;  // the local header cannot be recognised
};

// All offsets are byte positions in bytes as built. A case that inserts or removes bytes shifts
// everything after that point, so the later offsets no longer hold.
struct Built {
    std::string bytes;
    std::vector<size_t> local;    // local header of each entry
    std::vector<size_t> data;     // first data byte of each entry
    std::vector<size_t> central;  // central directory record of each entry
    size_t end = 0;               // end of central directory record
};

// Writes little-endian over bytes that already exist. The caller must provide room up to at + 1,
// since operator[] does no bounds check.
inline void put16(std::string& s, size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& s, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}
// Takes the bytes from the highest address down, so each shift moves the earlier, higher bytes up.
// The cast to unsigned char keeps bytes of 0x80 and above from sign-extending into the result.
inline std::uint32_t get32(const std::string& s, size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}
// Grows the string by two zero bytes first and then fills them, so put16 always writes inside the
// string.
inline void add16(std::string& s, unsigned v) { s.append(2, '\0'), put16(s, s.size() - 2, v); }
inline void add32(std::string& s, std::uint32_t v) { s.append(4, '\0'), put32(s, s.size() - 4, v); }

// Negative window bits make zlib emit a bare deflate stream, with no zlib header or trailer, as
// zip method 8 stores it. deflateBound sizes the output so that one Z_FINISH call completes. The
// EXPECTs report a zlib failure to the running test without aborting it.
inline std::string rawDeflate(const std::string& in) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline std::uint32_t crcOf(const std::string& s) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Writes each local header with its name and data, then the central directory in the same entry
// order, then the end record. Flags are 0 and there are no extra fields or data descriptors.
// Sizes, counts and offsets are cast down to 32 and 16 bits, so archives must stay below those
// limits.
inline Built buildZip(const std::vector<TestEntry>& entries, const std::string& comment = "") {
    Built b;
    std::string& z = b.bytes;
    std::vector<std::string> packed;
    // Used by both header loops, so the local and central CRCs match each other even when badCrc
    // alters them.
    auto crcFor = [](const TestEntry& e) { return crcOf(e.data) ^ (e.badCrc ? 0x5a5a5a5au : 0u); };
    for (const TestEntry& e : entries) {
        packed.push_back(e.deflate ? rawDeflate(e.data) : e.data);
        b.local.push_back(z.size());
        add32(z, e.badLocalSig ? 0x04034b51 : 0x04034b50);
        add16(z, 20);
        add16(z, 0);
        add16(z, e.deflate ? 8 : 0);
        add32(z, 0);  // time and date
        add32(z, crcFor(e));
        add32(z, static_cast<std::uint32_t>(packed.back().size()));
        add32(z, static_cast<std::uint32_t>(e.data.size()));
        add16(z, static_cast<unsigned>(e.name.size()));
        add16(z, 0);
        z += e.name;
        b.data.push_back(z.size());
        z += packed.back();
    }
    // The end record stores this offset, and stores the directory's size as b.end minus it.
    const size_t cdStart = z.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TestEntry& e = entries[i];
        b.central.push_back(z.size());
        add32(z, 0x02014b50);
        // In 0x0314 the high byte 3 marks a Unix host and the low byte 20 means version 2.0. The
        // Unix host lets the external attributes below carry a Unix mode.
        add16(z, 0x0314);
        add16(z, 20);
        add16(z, 0);
        add16(z, e.deflate ? 8 : 0);
        add32(z, 0);
        add32(z, crcFor(e));
        add32(z, static_cast<std::uint32_t>(packed[i].size()));
        add32(z, static_cast<std::uint32_t>(e.data.size()));
        add16(z, static_cast<unsigned>(e.name.size()));
        add16(z, 0);  // extra
        add16(z, 0);  // comment
        add16(z, 0);  // disk
        add16(z, 0);  // internal attributes
        // The Unix mode 0100755 (a regular file, rwxr-xr-x) goes in the high 16 bits of the
        // external attributes.
        add32(z, 0100755u << 16);
        add32(z, static_cast<std::uint32_t>(b.local[i]));
        z += e.name;
    }
    b.end = z.size();
    add32(z, 0x06054b50);
    // Both disk numbers are 0 and both entry counts are equal, as in a single-part archive. Damage
    // cases edit these fields to produce the multi-part and zip64 refusals.
    add16(z, 0);
    add16(z, 0);
    add16(z, static_cast<unsigned>(entries.size()));
    add16(z, static_cast<unsigned>(entries.size()));
    add32(z, static_cast<std::uint32_t>(b.end - cdStart));
    add32(z, static_cast<std::uint32_t>(cdStart));
    add16(z, static_cast<unsigned>(comment.size()));
    z += comment;
    return b;
}

}  // namespace dv::testzip
