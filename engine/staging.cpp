#include "engine/staging.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace dv {

namespace {

// The staging folders of the jobs running in this program. Any other one in
// a download folder was left by a program that was killed.
std::mutex stagingMu;
std::set<std::string> activeStaging;

// Another process's sweep may hold a folder for a moment (or remove one made
// a moment ago, before its lock): make() tries again this often, 50 ms apart.
constexpr int makeAttempts = 20;

}  // namespace

Staging::Staging(const std::string& dir, const std::string& id, KindReader readKind)
    : path_(joinPath({dir, std::string(stagingPrefix) + id})), readKind_(std::move(readKind)) {
    std::lock_guard lock(stagingMu);
    activeStaging.insert(path_);
}

Staging::~Staging() {
    lock_.release();
    if (taken_ && !kept_) (void)removeTree(path_);
    std::lock_guard lock(stagingMu);
    activeStaging.erase(path_);
}

Status Staging::make() {
    unreadable_ = false;
    for (int attempt = 0;; ++attempt) {
        // Asked through the platform's own call (on Windows the long-path
        // form, as every other file call of the program): a name that cannot
        // be read is not a name that is free, and may hold a paused run's
        // files, so nothing is removed on a failed read.
        auto kind = readKind_(path_);
        const bool missing = !kind && kind.error().kind == ErrorKind::NotFound;
        if (!kind && !missing) {
            if (attempt >= makeAttempts) {
                unreadable_ = true;
                return kind.error();
            }
        } else {
            if (!missing && kind.value() != EntryKind::Folder) {
                // A file or a link in the folder's place: removed as itself, never followed.
                (void)removeTree(path_);
            }
            if (missing || kind.value() != EntryKind::Folder) {
                if (Status s = makeDir(path_); !s && attempt >= makeAttempts) return s;
                (void)hideOnWindows(path_);  // a dot hides it elsewhere; Explorer needs the attribute
            }
            if (lock_.tryTake(path_)) {
                taken_ = true;
                return {};
            }
            if (attempt >= makeAttempts) return Error{"staging folder in use"};  // the same job in another instance
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void Staging::clear() {
    lock_.release();  // on Windows the lock's handle keeps the folder from deletion
    if (taken_) (void)removeTree(path_);
}

void sweepStaging(const std::string& dir, const std::function<bool(const std::string&)>& keep) {
    std::vector<std::pair<std::string, bool>> stale;  // path, whether a folder
    auto entries = listDir(dir);
    {
        std::lock_guard lock(stagingMu);
        for (const DirEntry& e : entries ? entries.value() : std::vector<DirEntry>{}) {
            if (e.name.rfind(stagingPrefix, 0) != 0) continue;
            const std::string full = joinPath({dir, e.name});
            if (activeStaging.count(full)) continue;
            std::string id = e.name.substr(stagingPrefix.size());
            // A file is swept only by the exact name of the hidden output that
            // a compression of a finished file wrote beside it in earlier
            // versions (".dorvala-<8 hex>.mp4"), left by a killed program; any
            // other is the user's.
            const bool compressOutput = e.kind == EntryKind::File && id.size() == 12 &&
                                        id.compare(8, 4, ".mp4") == 0 &&
                                        id.find_first_not_of("0123456789abcdef") == 8;
            if (compressOutput) id.resize(8);
            if (keep && keep(id)) continue;
            if (e.kind == EntryKind::Folder || compressOutput) stale.emplace_back(full, e.kind == EntryKind::Folder);
        }
    }
    // A live job of another process (another user's instance on a shared
    // folder, a twin start) holds its folder's lock: that folder stays.
    for (const auto& [path, folder] : stale) {
        if (folder) (void)removeFolderUnlessHeld(path);
        else (void)removeTree(path);
    }
}

}  // namespace dv
