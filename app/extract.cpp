#include "app/extract.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/zip.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace dv {
namespace {

constexpr unsigned engineMode = 0755;
const char* const lockName = ".extract.lock";

// Folder entries have nothing to write: names are flattened into one folder.
bool isFolderEntry(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Writes one missing entry: "<target>.part", then a rename onto target.
Status writeEntry(const ZipReader& zip, size_t index, const std::string& target) {
    auto entry = zip.openEntry(index);
    if (!entry) return entry.error();

    const std::string part = target + ".part";
    auto out = OutFile::create(part, engineMode);
    if (!out) return out.error();
    // The mode given at creation is narrowed by the umask and does not apply
    // at all when a stale ".part" is only truncated; set it outright. A file
    // system without modes refuses, and then there is nothing to set.
    std::error_code ec;
    std::filesystem::permissions(fsPath(part), static_cast<std::filesystem::perms>(engineMode),
                                 std::filesystem::perm_options::replace, ec);

    Status copied = entry.value().copyTo([&](const char* data, size_t len) { return out.value().write(data, len); });
    out.value().close();
    // A failed copy leaves the ".part" behind; the next start truncates it.
    if (!copied) return copied;
    return renameFile(part, target);
}

}  // namespace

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
    auto present = [&](const ZipEntry& e) { return isFolderEntry(e.name) || statPath(targetOf(e)).ok(); };

    // A start with everything in place costs one status query per entry and
    // nothing else: no lock file, no decompression.
    bool allPresent = true;
    for (const ZipEntry& e : entries) {
        if (!present(e)) {
            allPresent = false;
            break;
        }
    }
    if (allPresent) return {};

    // Another process starting at the same moment would write the same
    // ".part" files; wait for it here, and then find its work done below.
    // Without a lock file (a folder that cannot be written, say) go on: the
    // ".part" creation then fails with the error that tells the user why.
    std::optional<FileLock> lock;
    if (auto l = FileLock::acquire(joinPath({dir, lockName}))) lock.emplace(std::move(l.value()));

    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        // Anything of that name, even a folder, counts as present; any
        // failure of the status query counts as absent.
        if (present(e)) continue;
        if (Status s = writeEntry(zip, i, targetOf(e)); !s) return s;
    }
    return {};
}

}  // namespace dv
