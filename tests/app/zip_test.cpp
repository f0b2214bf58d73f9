/*
 * Checks ZipReader against archives made in memory by buildZip. Good archives must give back each
 * entry's exact bytes through openEntry and copyTo. Damaged ones must be refused at a named stage
 * with a known message. Each archive is copied into an Exact buffer, so reads past its end are
 * caught. copyEntry is the shared path: open an entry, then stream it into a sink that appends the
 * bytes and counts its calls. The final test truncates and flips bytes throughout a small archive
 * and accepts only a clean refusal or the original content.
 */
#include "app/zip.h"

#include "tests/app/zip_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dv {
namespace {

using namespace testzip;

// A heap copy of exactly the archive's length: unlike a std::string, whose
// capacity and terminator lie behind the last byte, any read past the end
// is caught by AddressSanitizer.
class Exact {
public:
    // new char[0] still returns a non-null pointer, so the empty-archive case gets a valid,
    // zero-length view.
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
    // The seed is spread by a multiplicative hash so neighbouring seeds start far apart. The + 1
    // keeps seed 0 from starting the generator at zero.
    unsigned x = seed * 2654435761u + 1;
    while (s.size() < len) {
        // A linear congruential step. Letters come from bit 16 upward, which varies more than the
        // low bits of such a generator. A fixed phrase is mixed in roughly one step in five so
        // that deflate finds repeats.
        x = x * 1103515245u + 12345u;
        s += static_cast<char>('a' + (x >> 16) % 7);
        if ((x >> 8) % 5 == 0) s += "yt-dlp ffmpeg ";
    }
    // The phrase can push the string past len, so it is cut back to exactly len.
    s.resize(len);
    return s;
}

// status holds an error only on failure. pieces counts the sink calls, so a test can tell one
// hand-over from many.
struct Copy {
    Status status;
    std::string out;
    int pieces = 0;
};

// Returns early with openEntry's error and empty output. Otherwise the sink never fails, so status
// reflects only the reader's own checks.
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
    // Covers both methods, empty data under each method, and a name with a folder part.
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
        // The builder records the true CRC here because badCrc is false, so crc32 must equal the
        // CRC of the data.
        EXPECT_EQ(e.crc32, crcOf(in[i].data));
        EXPECT_EQ(e.localHeaderOffset, b.local[i]);
        // Only a stored entry's compressed size is fixed (equal to its size). The deflated length
        // is not pinned.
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
    // Index 0 is past the end of an empty list, so openEntry must return an error rather than
    // read.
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
        // Just over 3 MiB, with an odd tail so the last piece is partial. Both methods must reach
        // the sink in more than one call.
        const std::string data = sample(3 * 1024 * 1024 + 123, 4);
        Built b = buildZip({{"big", data, deflate}});
        Exact bytes(b.bytes);
        auto zip = ZipReader::open(bytes.view());
        ASSERT_TRUE(zip) << zip.error().text;
        Copy c = copyEntry(zip.value(), 0);
        ASSERT_TRUE(c.status) << c.status.error().text;
        // EXPECT_TRUE on == rather than EXPECT_EQ keeps a failure from printing two multi-megabyte
        // strings.
        EXPECT_TRUE(c.out == data);
        EXPECT_GT(c.pieces, 1) << "the entry was handed over whole";
    }
}

// The sink fails on its first call. copyTo must return that same error text and make no further
// calls, for stored and deflated data alike.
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

// apply edits the archive made in expectRefused through the offsets in Built. error is matched as
// a substring with find, so a case names only the telling part of the message.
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
    // Entry 0 is deflated and entry 1 is stored. Cases aim at entry 0, and the one that needs
    // stored data rebuilds the whole archive.
    Built b = buildZip({{"ffmpeg", sample(4000, 6), true}, {"yt-dlp", sample(900, 7), false}});
    d.apply(b);
    Exact bytes(b.bytes);
    auto zip = ZipReader::open(bytes.view());
    // Each stage before the expected one is asserted to succeed. A check that moves to another
    // stage therefore breaks its case instead of passing quietly.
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
    // Errors from copyTo must start with the entry's name. rfind at position 0 serves as a
    // starts-with test.
    EXPECT_EQ(s.error().text.rfind("zip: ffmpeg: ", 0), 0u) << s.error().text;
}

// Field offsets in the records built above.
constexpr size_t kCdSize = 12, kCdOffset = 16, kCount = 10, kDisk = 4;
// These follow the zip layouts: a central record's fixed part is 46 bytes, and the name follows
// it. That is why the NUL case writes at central[0] + 46 + 2, the third byte of the name.
constexpr size_t kCFlags = 8, kCMethod = 10, kCCrc = 16, kCCsize = 20, kCUsize = 24, kCName = 28, kCExtra = 30,
                 kCOffset = 42;
constexpr size_t kLMethod = 8, kLName = 26;

TEST(ZipReader, RefusesDamagedArchives) {
    // Ordered by stage. First come open-time checks of the end record and the directory, then
    // openEntry's checks of one local header and its placement, then copy-time checks of the data.
    // One-field edits such as a size off by one show whether the reader compares fields with each
    // other and with the file's length.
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
             // Both the total count at 10 and this disk's count at 8 are raised, so the counts
             // agree and only the directory's length is wrong. 900 records need at least 900 × 46
             // bytes.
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
             // 0xffff in both count fields is the zip64 marker value. It must be refused with a
             // zip64 message rather than read as 65535 records.
             put16(b.bytes, b.end + kCount, 0xffff);
             put16(b.bytes, b.end + kCount - 2, 0xffff);
         }, Stage::Open, "zip64"},
        {"zip64 entry size", [](Built& b) { put32(b.bytes, b.central[0] + kCUsize, 0xffffffff); }, Stage::Open,
         "zip64"},
        {"zip64 locator before the end record", [](Built& b) {
             // A 20-byte record with the zip64 end locator signature is placed directly before the
             // end record, where such a locator sits. The insert shifts the end record by 20
             // bytes.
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
             // The method is changed in both headers so they still agree, and only the unsupported
             // method itself is at issue.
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
             // Rebuilds with entry 0 stored, so changed data passes no decoder and keeps its
             // sizes. Flipping bit 0x20 of the fourth data byte can then be caught only by the
             // CRC.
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
             // Overwrites the start of the deflate stream with 0xff bytes and leaves every header,
             // size and CRC untouched.
             for (size_t i = 0; i < 16; ++i) b.bytes[b.data[0] + i] = static_cast<char>(0xff);
         }, Stage::Copy, "damaged data"},
    };
    for (const Damage& d : cases) expectRefused(d);
}

// Every prefix and many one-byte changes of a small archive: each either
// fails cleanly or yields exactly the original content. Run under
// AddressSanitizer, an over-read anywhere shows up here.
TEST(ZipReader, SurvivesEveryTruncationAndByteChange) {
    // Kept small because the loops below open the archive once per prefix and three times per
    // byte.
    const std::vector<TestEntry> in = {{"ffmpeg", sample(300, 8), true}, {"yt-dlp", sample(40, 9), false}};
    // The one-byte comment gives the end record a non-zero comment length, so truncations and
    // flips also hit that field.
    const Built b = buildZip(in, "c");
    // A refused archive or entry passes. Only a successful copy is compared, and only for indexes
    // the builder wrote, since a flipped count can list more entries.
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
    // Every prefix from zero bytes to one short of the whole archive.
    for (size_t len = 0; len < b.bytes.size(); ++len) check(b.bytes.substr(0, len), "prefix " + std::to_string(len));
    for (size_t at = 0; at < b.bytes.size(); ++at) {
        // Flips the lowest bit, the highest bit and then all eight bits of the byte.
        for (unsigned change : {0x01u, 0x80u, 0xffu}) {
            std::string d = b.bytes;
            d[at] = static_cast<char>(static_cast<unsigned char>(d[at]) ^ change);
            check(d, "byte " + std::to_string(at) + " ^ " + std::to_string(change));
        }
    }
}

}  // namespace
}  // namespace dv
