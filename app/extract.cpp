#include "app/extract.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "app/zip.h"
#include "engine/ytdlp_record.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"

namespace dv {
namespace {

constexpr unsigned engineMode = 0755;
const char* const lockName = ".extract.lock";
constexpr size_t maxRecipe = 64 * 1024;

// Folder entries have nothing to write: names are flattened into one folder.
bool isFolderEntry(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool isYtdlp(const std::string& name) { return name == "yt-dlp" || name == "yt-dlp.exe"; }

// Writes one entry: "<target>.part", then a rename onto target.
Status writeEntry(const ZipReader& zip, size_t index, const std::string& target) {
    auto entry = zip.openEntry(index);
    if (!entry) return entry.error();

    const std::string part = target + ".part";
    auto out = OutFile::create(part, engineMode);
    if (!out) return out.error();
    // The mode given at creation is narrowed by the umask and does not apply
    // at all when a stale ".part" is only truncated; set it outright. A file
    // system without modes refuses, and then there is nothing to set.
    (void)setMode(part, engineMode);

    Status copied = entry.value().copyTo([&](const char* data, size_t len) { return out.value().write(data, len); });
    out.value().close();
    // A failed copy leaves the ".part" behind; the next start truncates it.
    if (!copied) return copied;
    return renameFile(part, target);
}

// True when the file at path holds exactly the entry's content: same size,
// then same CRC-32. Only read when an archive differs from the last one.
bool sameContent(const std::string& path, const ZipEntry& e, std::uint64_t size) {
    if (size != e.size) return false;
    std::ifstream in(fsPath(path), std::ios::binary);
    if (!in) return false;
    uLong crc = crc32(0, nullptr, 0);
    std::array<char, 1 << 16> buf;
    while (in) {
        in.read(buf.data(), buf.size());
        const auto n = in.gcount();
        if (n > 0) crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
    }
    return !in.bad() && static_cast<std::uint32_t>(crc) == e.crc32;
}

// The yt-dlp version the archive's recipe names, "" when it names none.
std::string recipeYtdlpVersion(const ZipReader& zip) {
    const auto& entries = zip.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (baseName(entries[i].name) != engineRecipeName || entries[i].size > maxRecipe) continue;
        auto entry = zip.openEntry(i);
        if (!entry) return {};
        std::string text;
        if (!entry.value().copyTo([&](const char* d, size_t n) -> Status {
                text.append(d, n);
                return {};
            }))
            return {};
        std::string version;
        auto json = parseJson(text);
        if (!json || !FieldDecoder().text("yt-dlp", version).decode(*json)) return {};
        return version;
    }
    return {};
}

std::string stampOf(const std::vector<ZipEntry>& entries) {
    std::string stamp = "dorvala engine archive\n";
    for (const ZipEntry& e : entries) {
        if (isFolderEntry(e.name)) continue;
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(e.crc32));
        stamp += baseName(e.name) + "\t" + crc + "\t" + std::to_string(e.size) + "\n";
    }
    return stamp;
}

// Keeps the record of the yt-dlp just written: the archive's version, or no
// record when the archive does not say (a stale one would keep a later
// archive from ever replacing this file).
void recordWrittenYtdlp(const std::string& dir, const std::string& version) {
    if (version.empty()) {
        (void)removeFile(joinPath({dir, std::string(ytdlpRecordName)}));
    } else {
        (void)writeYtdlpRecord(dir, version);
    }
}

}  // namespace

Result<std::string> archiveStamp(std::string_view archive) {
    auto opened = ZipReader::open(archive);
    if (!opened) return opened.error();
    return stampOf(opened.value().entries());
}

namespace {

// Anything of an entry's name counts as there; any failure of the status
// query counts as absent. One small read and one status query per entry: no
// lock file, no decompression.
bool inPlace(const ZipReader& zip, const std::string& dir) {
    auto installed = readFile(joinPath({dir, std::string(archiveStampName)}));
    if (!installed || installed.value() != stampOf(zip.entries())) return false;
    for (const ZipEntry& e : zip.entries())
        if (!isFolderEntry(e.name) && !statPath(joinPath({dir, baseName(e.name)})).ok()) return false;
    return true;
}

}  // namespace

bool engineInPlaceFrom(std::string_view archive, const std::string& dir) {
    auto opened = ZipReader::open(archive);
    return opened && inPlace(opened.value(), dir);
}

Status extractEngineFrom(std::string_view archive, const std::string& dir) {
    auto opened = ZipReader::open(archive);
    if (!opened) return opened.error();
    const ZipReader& zip = opened.value();
    const auto& entries = zip.entries();

    for (const ZipEntry& e : entries) {
        if (isFolderEntry(e.name)) continue;
        const std::string name = baseName(e.name);
        if (name.empty() || name == "." || name == "..") return Error{"zip: bad entry name \"" + e.name + "\""};
    }
    auto targetOf = [&](const ZipEntry& e) { return joinPath({dir, baseName(e.name)}); };
    const std::string stamp = stampOf(entries);
    const std::string stampPath = joinPath({dir, std::string(archiveStampName)});

    // Done when this very archive was extracted here last and every entry is
    // still there (see engineInPlaceFrom).
    auto done = [&] { return inPlace(zip, dir); };
    if (done()) return {};

    // Another process starting at the same moment would write the same
    // ".part" files; wait for it here, and then find its work done. Without
    // a lock file (a folder that cannot be written, say) go on: the ".part"
    // creation then fails with the error that tells the user why.
    std::optional<FileLock> lock;
    if (auto l = FileLock::acquire(joinPath({dir, lockName}))) lock.emplace(std::move(l.value()));
    if (lock && done()) return {};

    const std::string archiveYtdlp = recipeYtdlpVersion(zip);
    bool complete = true;  // every entry is now this archive's, or a later yt-dlp
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        if (isFolderEntry(e.name)) continue;
        const std::string name = baseName(e.name);
        const std::string target = targetOf(e);
        auto st = statPath(target);
        if (!st) {
            // Missing: the first error ends the walk (the program cannot run
            // without the file).
            if (Status s = writeEntry(zip, i, target); !s) return s;
            if (isYtdlp(name)) recordWrittenYtdlp(dir, archiveYtdlp);
            continue;
        }
        // A folder of that name cannot be replaced by a file; leave it.
        if (st.value().isDir) continue;
        if (isYtdlp(name)) {
            // yt-dlp updates itself: replace it only with a later version,
            // never with an earlier one. Without a record of the installed
            // version (a folder from a release that kept none) the file is
            // kept unless it is this archive's own.
            const std::string installed = readYtdlpRecord(dir);
            if (!ytdlpNewer(archiveYtdlp, installed)) {
                if (installed.empty() && !archiveYtdlp.empty() && sameContent(target, e, st.value().size))
                    recordWrittenYtdlp(dir, archiveYtdlp);
                continue;
            }
        } else if (sameContent(target, e, st.value().size)) {
            continue;
        }
        // An older file: replace it. When that fails the old one still runs;
        // try again at the next start and give the space of the copy back.
        if (Status s = writeEntry(zip, i, target); !s) {
            (void)removeFile(target + ".part");
            complete = false;
            continue;
        }
        if (isYtdlp(name)) recordWrittenYtdlp(dir, archiveYtdlp);
    }
    if (complete) (void)writeFileAtomic(stampPath, stamp, 0644);
    return {};
}

}  // namespace dv
