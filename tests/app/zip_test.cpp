#include "app/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dv {
namespace {

// ---- A small zip writer for the fixtures ----

struct TestEntry {
    std::string name;
    std::string data;
    bool deflate = true;
};

// The archive and where its parts begin, so that cases can damage them.
struct Built {
    std::string bytes;
    std::vector<size_t> local;    // local header of each entry
    std::vector<size_t> data;     // first data byte of each entry
    std::vector<size_t> central;  // central directory record of each entry
    size_t end = 0;               // end of central directory record
};

void put16(std::string& s, size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}
std::uint32_t get32(const std::string& s, size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}
void add16(std::string& s, unsigned v) { s.append(2, '\0'), put16(s, s.size() - 2, v); }
void add32(std::string& s, std::uint32_t v) { s.append(4, '\0'), put32(s, s.size() - 4, v); }

std::string rawDeflate(const std::string& in) {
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

std::uint32_t crcOf(const std::string& s) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

Built buildZip(const std::vector<TestEntry>& entries, const std::string& comment = "") {
    Built b;
    std::string& z = b.bytes;
    std::vector<std::string> packed;
    for (const TestEntry& e : entries) {
        packed.push_back(e.deflate ? rawDeflate(e.data) : e.data);
        b.local.push_back(z.size());
        add32(z, 0x04034b50);
        add16(z, 20);
        add16(z, 0);
        add16(z, e.deflate ? 8 : 0);
        add32(z, 0);  // time and date
        add32(z, crcOf(e.data));
        add32(z, static_cast<std::uint32_t>(packed.back().size()));
        add32(z, static_cast<std::uint32_t>(e.data.size()));
        add16(z, static_cast<unsigned>(e.name.size()));
        add16(z, 0);
        z += e.name;
        b.data.push_back(z.size());
        z += packed.back();
    }
    const size_t cdStart = z.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TestEntry& e = entries[i];
        b.central.push_back(z.size());
        add32(z, 0x02014b50);
        add16(z, 0x0314);
        add16(z, 20);
        add16(z, 0);
        add16(z, e.deflate ? 8 : 0);
        add32(z, 0);
        add32(z, crcOf(e.data));
        add32(z, static_cast<std::uint32_t>(packed[i].size()));
        add32(z, static_cast<std::uint32_t>(e.data.size()));
        add16(z, static_cast<unsigned>(e.name.size()));
        add16(z, 0);  // extra
        add16(z, 0);  // comment
        add16(z, 0);  // disk
        add16(z, 0);  // internal attributes
        add32(z, 0100755u << 16);
        add32(z, static_cast<std::uint32_t>(b.local[i]));
        z += e.name;
    }
    b.end = z.size();
    add32(z, 0x06054b50);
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

// A heap copy of exactly the archive's length: unlike a std::string, whose
// capacity and terminator lie behind the last byte, any read past the end
// is caught by AddressSanitizer.
class Exact {
public:
    explicit Exact(const std::string& s) : p_(new char[s.size()]), n_(s.size()) { std::memcpy(p_.get(), s.data(), n_); }
    std::string_view view() const { return {p_.get(), n_}; }

private:
    std::unique_ptr<char[]> p_;
    size_t n_;
};

// Text that deflate shrinks but not to nothing, different for each seed.
std::string sample(size_t len, unsigned seed) {
    std::string s;
    s.reserve(len);
    unsigned x = seed * 2654435761u + 1;
    while (s.size() < len) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>('a' + (x >> 16) % 7);
        if ((x >> 8) % 5 == 0) s += "yt-dlp ffmpeg ";
    }
    s.resize(len);
    return s;
}

struct Copy {
    Status status;
    std::string out;
    int pieces = 0;
};

Copy copyEntry(const ZipReader& zip, size_t i) {
    Copy c;
    auto r = zip.openEntry(i);
    if (!r) {
        c.status = r.error();
        return c;
    }
    c.status = r.value().copyTo([&](const char* p, size_t n) {
        c.out.append(p, n);
        ++c.pieces;
        return Status{};
    });
    return c;
}

// ---- Reading good archives ----

TEST(ZipReader, ReadsEveryEntryInCentralDirectoryOrder) {
    const std::vector<TestEntry> in = {
        {"ffmpeg", sample(5000, 1), true},
        {"yt-dlp", sample(3000, 2), false},
        {"empty-stored", "", false},
        {"empty-deflated", "", true},
        {"bin/inner.exe", sample(700, 3), true},
    };
    Built b = buildZip(in);
    Exact bytes(b.bytes);
    auto zip = ZipReader::open(bytes.view());
    ASSERT_TRUE(zip) << zip.error().text;
    const auto& entries = zip.value().entries();
    ASSERT_EQ(entries.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(in[i].name);
        const ZipEntry& e = entries[i];
        EXPECT_EQ(e.name, in[i].name);
        EXPECT_EQ(e.method, in[i].deflate ? 8 : 0);
        EXPECT_EQ(e.size, in[i].data.size());
        EXPECT_EQ(e.crc32, crcOf(in[i].data));
        EXPECT_EQ(e.localHeaderOffset, b.local[i]);
        if (!in[i].deflate) {
            EXPECT_EQ(e.compressedSize, e.size);
        }
        Copy c = copyEntry(zip.value(), i);
        ASSERT_TRUE(c.status) << c.status.error().text;
        EXPECT_EQ(c.out, in[i].data);
    }
}

TEST(ZipReader, AnEmptyArchiveHasNoEntries) {
    Built b = buildZip({});
    Exact bytes(b.bytes);
    auto zip = ZipReader::open(bytes.view());
    ASSERT_TRUE(zip) << zip.error().text;
    EXPECT_TRUE(zip.value().entries().empty());
    EXPECT_FALSE(zip.value().openEntry(0));
}

TEST(ZipReader, FindsTheEndRecordBehindAComment) {
    // The comment holds a false end signature; only the real record's comment
    // length reaches exactly to the end of the file.
    const std::string comment = std::string("note PK\x05\x06", 9) + std::string(30, '\0') + "tail";
    Built b = buildZip({{"a", "alpha", true}}, comment);
    Exact bytes(b.bytes);
    auto zip = ZipReader::open(bytes.view());
    ASSERT_TRUE(zip) << zip.error().text;
    ASSERT_EQ(zip.value().entries().size(), 1u);
    EXPECT_EQ(copyEntry(zip.value(), 0).out, "alpha");
}

TEST(ZipReader, LargeEntriesArriveInPieces) {
    for (bool deflate : {true, false}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        const std::string data = sample(3 * 1024 * 1024 + 123, 4);
        Built b = buildZip({{"big", data, deflate}});
        Exact bytes(b.bytes);
        auto zip = ZipReader::open(bytes.view());
        ASSERT_TRUE(zip) << zip.error().text;
        Copy c = copyEntry(zip.value(), 0);
        ASSERT_TRUE(c.status) << c.status.error().text;
        EXPECT_TRUE(c.out == data);
        EXPECT_GT(c.pieces, 1) << "the entry was handed over whole";
    }
}

TEST(ZipReader, ASinkErrorStopsTheCopyAndIsReturned) {
    for (bool deflate : {true, false}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        Built b = buildZip({{"big", sample(2 * 1024 * 1024, 5), deflate}});
        Exact bytes(b.bytes);
        auto zip = ZipReader::open(bytes.view());
        ASSERT_TRUE(zip) << zip.error().text;
        auto entry = zip.value().openEntry(0);
        ASSERT_TRUE(entry) << entry.error().text;
        int calls = 0;
        Status s = entry.value().copyTo([&](const char*, size_t) {
            ++calls;
            return Status(Error{"write: No space left on device"});
        });
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text, "write: No space left on device");
        EXPECT_EQ(calls, 1);
    }
}

// ---- Damaged archives ----

// Where a damaged archive is first refused.
enum class Stage { Open, OpenEntry, Copy };

struct Damage {
    const char* what;
    std::function<void(Built&)> apply;
    Stage stage;
    const char* error;  // part of the expected error text
};

std::string printStage(Stage s) {
    return s == Stage::Open ? "open" : s == Stage::OpenEntry ? "openEntry" : "copyTo";
}

// Runs a case against entry 0 and reports where and how it failed.
void expectRefused(const Damage& d) {
    SCOPED_TRACE(d.what);
    Built b = buildZip({{"ffmpeg", sample(4000, 6), true}, {"yt-dlp", sample(900, 7), false}});
    d.apply(b);
    Exact bytes(b.bytes);
    auto zip = ZipReader::open(bytes.view());
    if (d.stage == Stage::Open) {
        ASSERT_FALSE(zip) << "opened";
        EXPECT_NE(zip.error().text.find(d.error), std::string::npos) << zip.error().text;
        return;
    }
    ASSERT_TRUE(zip) << "refused at open: " << zip.error().text;
    auto entry = zip.value().openEntry(0);
    if (d.stage == Stage::OpenEntry) {
        ASSERT_FALSE(entry) << "entry opened";
        EXPECT_NE(entry.error().text.find(d.error), std::string::npos) << entry.error().text;
        return;
    }
    ASSERT_TRUE(entry) << "refused at " << printStage(Stage::OpenEntry) << ": " << entry.error().text;
    Status s = entry.value().copyTo([](const char*, size_t) { return Status{}; });
    ASSERT_FALSE(s) << "copied";
    EXPECT_NE(s.error().text.find(d.error), std::string::npos) << s.error().text;
    EXPECT_EQ(s.error().text.rfind("zip: ffmpeg: ", 0), 0u) << s.error().text;
}

// Field offsets in the records built above.
constexpr size_t kCdSize = 12, kCdOffset = 16, kCount = 10, kDisk = 4;
constexpr size_t kCFlags = 8, kCMethod = 10, kCCrc = 16, kCCsize = 20, kCUsize = 24, kCName = 28, kCExtra = 30,
                 kCOffset = 42;
constexpr size_t kLMethod = 8, kLName = 26;

TEST(ZipReader, RefusesDamagedArchives) {
    const std::vector<Damage> cases = {
        {"empty", [](Built& b) { b.bytes.clear(); }, Stage::Open, "not a zip archive"},
        {"a few stray bytes", [](Built& b) { b.bytes = "PK\x05\x06 short"; }, Stage::Open, "not a zip archive"},
        {"end record cut short", [](Built& b) { b.bytes.pop_back(); }, Stage::Open, "no end of central directory"},
        {"only the end record's first half", [](Built& b) { b.bytes.resize(b.end + 11); }, Stage::Open,
         "no end of central directory"},
        {"not a zip at all", [](Built& b) { b.bytes = std::string(4096, 'x'); }, Stage::Open, "no end of central"},
        {"central directory offset past the end",
         [](Built& b) { put32(b.bytes, b.end + kCdOffset, 0x7fffff00); }, Stage::Open, "central directory out of range"},
        {"central directory size past the end",
         [](Built& b) { put32(b.bytes, b.end + kCdSize, get32(b.bytes, b.end + kCdSize) + 1); }, Stage::Open,
         "central directory out of range"},
        {"more entries than the directory holds", [](Built& b) {
             put16(b.bytes, b.end + kCount, 900);
             put16(b.bytes, b.end + kCount - 2, 900);
         }, Stage::Open, "too short for its entry count"},
        {"bad central record signature", [](Built& b) { b.bytes[b.central[0]] = 'X'; }, Stage::Open,
         "bad central directory record 0"},
        {"second record shifted", [](Built& b) { put16(b.bytes, b.central[0] + kCExtra, 10); }, Stage::Open,
         "bad central directory record 1"},
        {"name running past the directory",
         [](Built& b) { put16(b.bytes, b.central[1] + kCName, 0xfff0); }, Stage::Open, "bad central directory record 1"},
        {"NUL in a name", [](Built& b) { b.bytes[b.central[0] + 46 + 2] = '\0'; }, Stage::Open,
         "NUL byte in the name of central directory record 0"},
        {"zip64 entry count", [](Built& b) {
             put16(b.bytes, b.end + kCount, 0xffff);
             put16(b.bytes, b.end + kCount - 2, 0xffff);
         }, Stage::Open, "zip64"},
        {"zip64 entry size", [](Built& b) { put32(b.bytes, b.central[0] + kCUsize, 0xffffffff); }, Stage::Open,
         "zip64"},
        {"zip64 locator before the end record", [](Built& b) {
             std::string loc(20, '\0');
             put32(loc, 0, 0x07064b50);
             b.bytes.insert(b.end, loc);
         }, Stage::Open, "zip64"},
        {"second disk", [](Built& b) { put16(b.bytes, b.end + kDisk, 1); }, Stage::Open, "multi-part"},
        {"local header offset past the end",
         [](Built& b) { put32(b.bytes, b.central[0] + kCOffset, 0x10000000); }, Stage::OpenEntry,
         "local header out of range"},
        {"local header offset inside the central directory",
         [](Built& b) { put32(b.bytes, b.central[0] + kCOffset, static_cast<std::uint32_t>(b.central[1])); },
         Stage::OpenEntry, "local header out of range"},
        {"bad local header signature", [](Built& b) { b.bytes[b.local[0] + 1] = 'Q'; }, Stage::OpenEntry,
         "bad local header"},
        {"entry data past the end", [](Built& b) { put32(b.bytes, b.central[0] + kCCsize, 0x7ffffff0); },
         Stage::OpenEntry, "data out of range"},
        {"local name running past the data",
         [](Built& b) { put16(b.bytes, b.local[0] + kLName, 0xffff); }, Stage::OpenEntry, "data out of range"},
        {"unsupported method", [](Built& b) {
             put16(b.bytes, b.central[0] + kCMethod, 12);
             put16(b.bytes, b.local[0] + kLMethod, 12);
         }, Stage::OpenEntry, "compression method 12"},
        {"encrypted", [](Built& b) { put16(b.bytes, b.central[0] + kCFlags, 1); }, Stage::OpenEntry, "encrypted"},
        {"local method differs", [](Built& b) { put16(b.bytes, b.local[0] + kLMethod, 0); }, Stage::OpenEntry,
         "does not match"},
        {"stored with two sizes", [](Built& b) { put16(b.bytes, b.central[0] + kCMethod, 0); }, Stage::OpenEntry,
         "two sizes"},
        {"wrong CRC-32", [](Built& b) { put32(b.bytes, b.central[0] + kCCrc, get32(b.bytes, b.central[0] + kCCrc) ^ 1); },
         Stage::Copy, "CRC-32 mismatch"},
        {"changed stored content", [](Built& b) {
             b = buildZip({{"ffmpeg", sample(4000, 6), false}});
             b.bytes[b.data[0] + 3] = static_cast<char>(b.bytes[b.data[0] + 3] ^ 0x20);
         }, Stage::Copy, "CRC-32 mismatch"},
        {"declared size too small",
         [](Built& b) { put32(b.bytes, b.central[0] + kCUsize, get32(b.bytes, b.central[0] + kCUsize) - 1); },
         Stage::Copy, "more data than its size"},
        {"declared size too large",
         [](Built& b) { put32(b.bytes, b.central[0] + kCUsize, get32(b.bytes, b.central[0] + kCUsize) + 1); },
         Stage::Copy, "size mismatch"},
        {"compressed stream cut short",
         [](Built& b) { put32(b.bytes, b.central[0] + kCCsize, get32(b.bytes, b.central[0] + kCCsize) - 3); },
         Stage::Copy, "ends early"},
        {"bytes after the compressed stream",
         [](Built& b) { put32(b.bytes, b.central[0] + kCCsize, get32(b.bytes, b.central[0] + kCCsize) + 4); },
         Stage::Copy, "after the end of the compressed stream"},
        {"garbage instead of deflate data", [](Built& b) {
             for (size_t i = 0; i < 16; ++i) b.bytes[b.data[0] + i] = static_cast<char>(0xff);
         }, Stage::Copy, "damaged data"},
    };
    for (const Damage& d : cases) expectRefused(d);
}

// Every prefix and many one-byte changes of a small archive: each either
// fails cleanly or yields exactly the original content. Run under
// AddressSanitizer, an over-read anywhere shows up here.
TEST(ZipReader, SurvivesEveryTruncationAndByteChange) {
    const std::vector<TestEntry> in = {{"ffmpeg", sample(300, 8), true}, {"yt-dlp", sample(40, 9), false}};
    const Built b = buildZip(in, "c");
    auto check = [&](const std::string& damaged, const std::string& what) {
        Exact bytes(damaged);
        auto zip = ZipReader::open(bytes.view());
        if (!zip) return;
        for (size_t i = 0; i < zip.value().entries().size(); ++i) {
            Copy c = copyEntry(zip.value(), i);
            if (c.status && i < in.size()) {
                EXPECT_TRUE(c.out == in[i].data) << what << ", entry " << i;
            }
        }
    };
    for (size_t len = 0; len < b.bytes.size(); ++len) check(b.bytes.substr(0, len), "prefix " + std::to_string(len));
    for (size_t at = 0; at < b.bytes.size(); ++at) {
        for (unsigned change : {0x01u, 0x80u, 0xffu}) {
            std::string d = b.bytes;
            d[at] = static_cast<char>(static_cast<unsigned char>(d[at]) ^ change);
            check(d, "byte " + std::to_string(at) + " ^ " + std::to_string(change));
        }
    }
}

}  // namespace
}  // namespace dv
