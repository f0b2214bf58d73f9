#include "engine/recompress.h"

#include "engine/compress.h"
#include "engine/download_name.h"
#include "engine/final_file.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace dv {

namespace {

void runCompress(const JobPtr& j, const ContextPtr& ctx, const std::string& input, std::int64_t level) {
    // The encoding goes to a hidden name beside the original and takes its
    // real name only when whole, so that neither a file of the user's nor a
    // half-written one ever carries that name.
    const std::string folder = parentPath(input);
    const std::string temp = joinPath({folder, ".dorvala-" + j->ID + ".mp4"});
    Status done = compressTo(ctx, j, input, temp, level);
    std::string result;
    std::string error;
    if (done && !j->snapshot().canceled) {
        std::string stem = baseName(input);
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
        auto moved = moveToFreeName(temp, folder, nameStem(stem) + std::string(msg::compressedSuffix), "mp4");
        if (moved) result = moved.value();
        else error = std::string(msg::cannotSaveCompressed) + moved.error().text;
    } else if (!done) {
        error = std::string(done.error().kind == ErrorKind::NoVideo ? msg::soundOnlyKept : msg::recompressFailedKept);
    }
    // A cancel that came while the file was moved still wins; one after this
    // last look is too late and the job ends done. The files are dealt with
    // here, never under the job's lock.
    if (!result.empty() && j->snapshot().canceled) {
        (void)removeFile(result);
        result.clear();
    }
    if (result.empty()) (void)removeFile(temp);
    else (void)markFromInternet(result);
    auto info = result.empty() ? Result<FileInfo>(Error{"none"}) : statPath(result);
    j->set([&](jobStatus& s) {
        s.Speed.clear();
        s.ETA.clear();
        if (!result.empty()) {
            s.State = JobState::Done;
            s.Percent = 100;
            s.File = result;
            if (info) s.Size = static_cast<std::int64_t>(info.value().size);
        } else if (s.canceled) {
            s.State = JobState::Canceled;
        } else {
            s.State = JobState::Error;
            s.Error = error;
        }
    });
}

}  // namespace

Result<JobPtr> startCompressJob(JobRegistry& registry, const std::string& doneId, std::int64_t level,
                                const std::function<std::string()>& newId) {
    auto r = registry.findRecord(doneId);
    if (!r || r->Status.State != JobState::Done || !isMediaFile(r->Status.File))
        return Error{std::string(msg::notFinished)};
    if (r->Info.Kind != "video") return Error{std::string(msg::soundOnly)};
    auto st = statPath(r->Status.File);
    if (!st || st.value().isDir) return Error{std::string(msg::fileGone)};
    const std::string input = r->Status.File;
    jobInfo info = r->Info;
    info.OriginalSize = static_cast<std::int64_t>(st.value().size);
    JobPtr j = registry.startTask(
        info, JobState::Compressing,
        [input, level](const JobPtr& job, const ContextPtr& ctx) { runCompress(job, ctx, input, level); }, newId);
    if (!j) return Error{std::string(msg::busy)};
    return j;
}

}  // namespace dv
