// A reader for zip archives that lie whole in memory (the engine archive in
// the program image). It never copies the archive: entries are described by
// the central directory and their bytes are streamed straight out of the
// given buffer, inflated in chunks where they are deflated.
//
// Only what an ordinary single-part archive needs is supported: stored and
// deflated entries, no encryption, no zip64. Anything else, and any field
// that points outside the buffer, is an error value; the reader never reads
// past the buffer whatever its content.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dv {

struct ZipEntry {
    std::string name;           // as stored, folder parts included
    std::uint16_t method = 0;   // 0 stored, 8 deflate
    std::uint16_t flags = 0;    // general-purpose bit flags
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;     // uncompressed
    std::uint64_t localHeaderOffset = 0;
};

// Receives an entry's content piece by piece, in order. A failure stops the
// copy and is handed back unchanged by copyTo.
using ZipSink = std::function<Status(const char* data, size_t len)>;

// One entry, checked and located, ready to be read. Holds a view into the
// archive: the archive's bytes must outlive it.
class ZipEntryReader {
public:
    const ZipEntry& entry() const { return entry_; }

    // Streams the whole uncompressed content to sink in one pass. The size and
    // CRC-32 are checked as the data goes by; a mismatch is an error, and the
    // sink may by then have received part (or all) of the bad content.
    Status copyTo(const ZipSink& sink) const;

private:
    friend class ZipReader;
    ZipEntryReader(ZipEntry entry, std::string_view data) : entry_(std::move(entry)), data_(data) {}

    Status copyStored(const ZipSink& sink) const;
    Status copyDeflated(const ZipSink& sink) const;

    ZipEntry entry_;
    std::string_view data_;  // the compressed bytes
};

class ZipReader {
public:
    // Reads the end record and the central directory of the archive in
    // archive. The bytes are not copied and must outlive the reader.
    static Result<ZipReader> open(std::string_view archive);

    // In central-directory order.
    const std::vector<ZipEntry>& entries() const { return entries_; }

    // Checks the entry's local header and locates its data.
    Result<ZipEntryReader> openEntry(size_t index) const;

private:
    ZipReader(std::string_view archive, std::uint64_t cdOffset, std::vector<ZipEntry> entries)
        : archive_(archive), cdOffset_(cdOffset), entries_(std::move(entries)) {}

    std::string_view archive_;
    std::uint64_t cdOffset_ = 0;  // entry data ends before the central directory
    std::vector<ZipEntry> entries_;
};

}  // namespace dv
