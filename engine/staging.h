// A job's staging folder: ".dorvala-<job id>", hidden, inside the chosen
// folder, so that the final move is a rename on the same volume. A download
// fetches into it; a compression of a finished file writes its output there.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/result.h"

namespace dv {

inline constexpr std::string_view stagingPrefix = ".dorvala-";

// Owns a job's staging folder: made (or taken as it is) by make(), removed
// with everything left in it before the job shows its end (done, failure,
// cancel), and again on the way out for any path that did not. Only a folder
// that make() took is ever removed.
class Staging {
public:
    // What is at a path, not following a link: entryKind, or a test's stand-in.
    using KindReader = std::function<Result<EntryKind>(const std::string&)>;

    Staging(const std::string& dir, const std::string& id, KindReader readKind = entryKind);
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    // A folder of this job that is there already holds the partial files of
    // a paused or interrupted run, which the engine continues. The folder is
    // locked for the job's run, so that no other process's sweep takes it.
    Status make();
    // Whether make() failed on a name it could not read: whatever is there
    // (perhaps a paused run's files) was left as it was.
    bool unreadable() const { return unreadable_; }
    const std::string& path() const { return path_; }
    // Empties the folder away before the job shows its end, so that whoever
    // sees the end sees the folder without it.
    void clear();
    // Leaves the folder and its partial files for a later resume.
    void keep() { kept_ = true; }

private:
    std::string path_;
    KindReader readKind_;
    bool taken_ = false;  // make() took the folder: it is this job's to remove
    bool kept_ = false;
    bool unreadable_ = false;
    FolderLock lock_;
};

// keep: whether the staging folder of a job id (another job's, found in the
// same folder) must stay; without it every other one is swept. Removes from
// dir what killed runs left: staging folders and the hidden output of an
// earlier version's compression (".dorvala-*"), except those of ids keep
// claims and those of running jobs of any process.
void sweepStaging(const std::string& dir, const std::function<bool(const std::string&)>& keep);

}  // namespace dv
