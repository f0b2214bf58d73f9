/*
 * Reads a zip archive held in memory without copying it. open searches backwards for the end
 * record, rejects zip64 and multi-part archives, and walks the central directory into ZipEntry
 * records. openEntry checks one entry's flags, method and local header, then slices its compressed
 * bytes out of the buffer. Those bytes must lie before the central directory. copyTo streams them
 * to the sink, either raw in chunks or through zlib's raw inflate, and checks the size and CRC-32
 * on the way. Every offset or length taken from the archive is range-checked with fits before the
 * bytes it points to are read.
 */
#include "app/zip.h"

#include <algorithm>
#include <memory>

#define ZLIB_CONST  // next_in as a pointer to const: the archive is read-only
#include <zlib.h>

namespace dv {
namespace {

constexpr std::uint32_t endSig = 0x06054b50;
constexpr std::uint32_t zip64LocatorSig = 0x07064b50;
constexpr std::uint32_t centralSig = 0x02014b50;
constexpr std::uint32_t localSig = 0x04034b50;
// Fixed lengths of the end record, the zip64 locator, and the central and local headers.
// maxComment is the most the 16-bit comment length can state.
constexpr size_t endLen = 22;
constexpr size_t zip64LocatorLen = 20;
constexpr size_t centralLen = 46;
constexpr size_t localLen = 30;
constexpr size_t maxComment = 0xffff;

constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflate = 8;
// General-purpose flag bits 0 and 6.
constexpr std::uint16_t flagEncrypted = 0x0001;
constexpr std::uint16_t flagStrongEncryption = 0x0040;

// Output pieces handed to the sink: large enough that writing a 170 MB entry
// costs few system calls, small enough to keep the footprint low.
constexpr size_t chunk = 256 * 1024;
// zlib counts input in uInt; feed it at most this much at a time.
constexpr size_t maxInflateInput = size_t{1} << 30;

Error zipError(const std::string& text) { return Error{"zip: " + text}; }
Error entryError(const ZipEntry& e, const std::string& text) { return zipError(e.name + ": " + text); }

// Little-endian fields; callers have checked that the bytes are there.
std::uint16_t get16(std::string_view b, size_t at) {
    auto u = [&](size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at + i])); };
    // Little-endian: bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(u(0) | u(1) << 8);
}
std::uint32_t get32(std::string_view b, size_t at) {
    auto u = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

// True when [off, off + len) lies within [0, limit), without overflow.
bool fits(std::uint64_t off, std::uint64_t len, std::uint64_t limit) { return off <= limit && len <= limit - off; }

}  // namespace

Result<ZipReader> ZipReader::open(std::string_view archive) {
    const std::uint64_t total = archive.size();
    // Even an end record with an empty comment needs 22 bytes.
    if (total < endLen) return zipError("not a zip archive (too short)");

    // The end record is the last thing in the file, followed only by its
    // comment; look for a signature whose comment length reaches exactly to
    // the end, nearest the end first.
    size_t end = 0;
    bool found = false;
    // The search reaches back at most a full comment's length. For a 100-byte archive it starts at
    // 78 and stops at 0.
    const size_t lowest = archive.size() - endLen > maxComment ? archive.size() - endLen - maxComment : 0;
    // The loop ends by comparing with lowest, because decrementing an unsigned pos past 0 would
    // wrap.
    for (size_t pos = archive.size() - endLen;; --pos) {
        // The comment length must reach exactly to the end, so signature bytes that happen to
        // appear inside the data or a comment are passed over.
        if (get32(archive, pos) == endSig && pos + endLen + get16(archive, pos + 20) == archive.size()) {
            end = pos;
            found = true;
            break;
        }
        if (pos == lowest) break;
    }
    if (!found) return zipError("not a zip archive (no end of central directory record)");

    const std::uint16_t disk = get16(archive, end + 4);
    const std::uint16_t cdDisk = get16(archive, end + 6);
    const std::uint16_t countHere = get16(archive, end + 8);
    const std::uint16_t count = get16(archive, end + 10);
    const std::uint32_t cdSize = get32(archive, end + 12);
    const std::uint32_t cdOffset = get32(archive, end + 16);

    // All-ones values mean the real field lives in a zip64 record. A zip64 locator directly before
    // the end record also marks zip64.
    if (count == 0xffff || cdSize == 0xffffffff || cdOffset == 0xffffffff ||
        (end >= zip64LocatorLen && get32(archive, end - zip64LocatorLen) == zip64LocatorSig))
        return zipError("zip64 archives are not supported");
    // countHere counts only the entries on this disk; if it differs from the total, the archive is
    // split.
    if (disk != 0 || cdDisk != 0 || countHere != count) return zipError("multi-part archives are not supported");
    if (!fits(cdOffset, cdSize, end)) return zipError("central directory out of range");
    // Every record takes at least its fixed part: this bounds the count
    // before anything is reserved for it.
    if (std::uint64_t{count} * centralLen > cdSize) return zipError("central directory too short for its entry count");

    std::vector<ZipEntry> entries;
    entries.reserve(count);
    std::uint64_t pos = cdOffset;
    // Widened to 64 bits so that the 32-bit offset plus the size cannot overflow.
    const std::uint64_t cdEnd = std::uint64_t{cdOffset} + cdSize;
    for (unsigned i = 0; i < count; ++i) {
        auto bad = [i] { return zipError("bad central directory record " + std::to_string(i)); };
        // The fixed part is checked first, then the variable lengths it gives, before the name is
        // read.
        if (!fits(pos, centralLen, cdEnd)) return bad();
        const size_t at = static_cast<size_t>(pos);
        if (get32(archive, at) != centralSig) return bad();
        const size_t nameLen = get16(archive, at + 28);
        const size_t extraLen = get16(archive, at + 30);
        const size_t commentLen = get16(archive, at + 32);
        if (!fits(pos, centralLen + nameLen + extraLen + commentLen, cdEnd)) return bad();

        ZipEntry e;
        e.name.assign(archive.substr(at + centralLen, nameLen));
        // Rejected so that the name reads the same as a std::string and as a C string.
        if (e.name.find('\0') != std::string::npos)
            return zipError("NUL byte in the name of central directory record " + std::to_string(i));
        e.flags = get16(archive, at + 8);
        e.method = get16(archive, at + 10);
        e.crc32 = get32(archive, at + 16);
        const std::uint32_t csize = get32(archive, at + 20);
        const std::uint32_t usize = get32(archive, at + 24);
        const std::uint16_t startDisk = get16(archive, at + 34);
        const std::uint32_t offset = get32(archive, at + 42);
        // The same zip64 markers, this time per entry.
        if (csize == 0xffffffff || usize == 0xffffffff || offset == 0xffffffff || startDisk == 0xffff)
            return zipError("zip64 archives are not supported");
        if (startDisk != 0) return zipError("multi-part archives are not supported");
        e.compressedSize = csize;
        e.size = usize;
        e.localHeaderOffset = offset;
        entries.push_back(std::move(e));
        pos += centralLen + nameLen + extraLen + commentLen;
    }
    // cdOffset is kept because openEntry bounds each entry's data by it.
    return ZipReader(archive, cdOffset, std::move(entries));
}

Result<ZipEntryReader> ZipReader::openEntry(size_t index) const {
    if (index >= entries_.size()) return zipError("no entry " + std::to_string(index));
    const ZipEntry& e = entries_[index];
    if (e.flags & (flagEncrypted | flagStrongEncryption)) return entryError(e, "encrypted entries are not supported");
    if (e.method != methodStored && e.method != methodDeflate)
        return entryError(e, "compression method " + std::to_string(e.method) + " is not supported");
    // Stored data is copied unchanged, so its two sizes must agree.
    if (e.method == methodStored && e.compressedSize != e.size) return entryError(e, "stored entry with two sizes");

    // Local headers and their data lie before the central directory.
    if (!fits(e.localHeaderOffset, localLen, cdOffset_)) return entryError(e, "local header out of range");
    const size_t at = static_cast<size_t>(e.localHeaderOffset);
    if (get32(archive_, at) != localSig) return entryError(e, "bad local header");
    // The method in the local header must agree with the central directory's.
    if (get16(archive_, at + 8) != e.method) return entryError(e, "local header does not match the central directory");
    // The local header's own name and extra lengths are used, since they may differ from the
    // central ones. Offset 0, name 10 and extra 4 put the data at 44.
    const std::uint64_t dataStart = e.localHeaderOffset + localLen + get16(archive_, at + 26) + get16(archive_, at + 28);
    if (!fits(dataStart, e.compressedSize, cdOffset_)) return entryError(e, "data out of range");
    // A view into the archive; no bytes are copied.
    return ZipEntryReader(e, archive_.substr(static_cast<size_t>(dataStart), static_cast<size_t>(e.compressedSize)));
}

Status ZipEntryReader::copyTo(const ZipSink& sink) const {
    return entry_.method == methodStored ? copyStored(sink) : copyDeflated(sink);
}

Status ZipEntryReader::copyStored(const ZipSink& sink) const {
    // This call returns zlib's initial CRC value.
    uLong crc = ::crc32(0, nullptr, 0);
    for (size_t done = 0; done < data_.size();) {
        const size_t n = std::min(chunk, data_.size() - done);
        const char* p = data_.data() + done;
        // A chunk of at most 256 KiB fits in uInt.
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
        if (Status s = sink(p, n); !s) return s;
        done += n;
    }
    // The check runs only after every byte has been handed on, so the sink may already hold the
    // bad content.
    if (crc != entry_.crc32) return entryError(entry_, "CRC-32 mismatch (damaged archive)");
    return {};
}

Status ZipEntryReader::copyDeflated(const ZipSink& sink) const {
    z_stream zs{};
    // Negative window bits select raw deflate with no zlib header, as zip stores it.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return entryError(entry_, "cannot start inflating");
    // Frees the zlib state on every return path.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&zs};

    std::unique_ptr<char[]> out(new char[chunk]);
    const char* in = data_.data();
    size_t inLeft = data_.size();
    std::uint64_t produced = 0;
    uLong crc = ::crc32(0, nullptr, 0);
    for (;;) {
        // Input is refilled only once zlib has used all of the last piece. Pieces of at most 1 GiB
        // fit in uInt.
        if (zs.avail_in == 0 && inLeft > 0) {
            const size_t n = std::min(inLeft, maxInflateInput);
            zs.next_in = reinterpret_cast<const Bytef*>(in);
            zs.avail_in = static_cast<uInt>(n);
            in += n;
            inLeft -= n;
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.get());
        zs.avail_out = static_cast<uInt>(chunk);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible in this call; the check below
        // decides whether that is fatal.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            return entryError(entry_, std::string("damaged data (") + (zs.msg ? zs.msg : "inflate failed") + ")");
        }
        const size_t n = chunk - zs.avail_out;
        if (n > 0) {
            // Stop at the declared size rather than inflate whatever the data
            // says: a damaged entry must not fill the disk.
            if (n > entry_.size - produced) return entryError(entry_, "more data than its size (damaged archive)");
            produced += n;
            crc = ::crc32(crc, reinterpret_cast<const Bytef*>(out.get()), static_cast<uInt>(n));
            if (Status s = sink(out.get(), n); !s) return s;
        }
        if (rc == Z_STREAM_END) break;
        // A fresh output buffer every round, so a lack of progress can only
        // mean that the input has run out.
        if (rc == Z_BUF_ERROR && n == 0) return entryError(entry_, "compressed data ends early (damaged archive)");
    }
    // Compressed bytes left after the stream's end are refused.
    if (inLeft + zs.avail_in != 0) return entryError(entry_, "data after the end of the compressed stream");
    // Catches output shorter than the declared size.
    if (produced != entry_.size) return entryError(entry_, "size mismatch (damaged archive)");
    if (crc != entry_.crc32) return entryError(entry_, "CRC-32 mismatch (damaged archive)");
    return {};
}

}  // namespace dv
