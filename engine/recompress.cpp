#include "engine/recompress.h"

#include "engine/compress.h"
#include "engine/download_name.h"
#include "engine/final_file.h"
#include "engine/staging.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace dv {

namespace {

void runCompress(const JobPtr& j, const ContextPtr& ctx, const std::string& input, std::int64_t level) {
    // The encoding goes into a staging folder of its own beside the original
    // (hidden, locked, swept when a killed program left it) and takes its
    // real name only when whole, so that neither a file of the user's nor a
    // half-written one ever carries that name. ffmpeg makes the file itself:
    // on Windows it could not replace one that carries the hidden attribute.
    const std::string folder = parentPath(input);
    Staging staging(folder, j->id);
    Status done = staging.make();
    const std::string temp = joinPath({staging.path(), "dv.mp4"});
    if (done) done = compressTo(ctx, j, input, temp, level);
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
    staging.clear();
    if (!result.empty()) (void)markFromInternet(result);
    auto info = result.empty() ? Result<FileInfo>(Error{"none"}) : statPath(result);
    j->set([&](JobStatus& s) {
        s.speed.clear();
        s.eta.clear();
        if (!result.empty()) {
            s.state = JobState::Done;
            s.percent = 100;
            s.file = result;
            if (info) s.size = static_cast<std::int64_t>(info.value().size);
        } else if (s.canceled) {
            s.state = JobState::Canceled;
        } else {
            s.state = JobState::Error;
            s.error = error;
        }
    });
}

}  // namespace

Result<JobPtr> startCompressJob(JobRegistry& registry, const std::string& doneId, std::int64_t level,
                                const std::function<std::string()>& newId) {
    auto r = registry.findRecord(doneId);
    if (!r || r->status.state != JobState::Done || !isMediaFile(r->status.file))
        return Error{std::string(msg::notFinished)};
    if (r->info.kind != "video" && r->info.kind != "live") return Error{std::string(msg::soundOnly)};
    auto st = statPath(r->status.file);
    if (!st || st.value().isDir) return Error{std::string(msg::fileGone)};
    const std::string input = r->status.file;
    JobInfo info = r->info;
    info.originalSize = static_cast<std::int64_t>(st.value().size);
    JobPtr j = registry.startTask(
        info, JobState::Compressing,
        [input, level](const JobPtr& job, const ContextPtr& ctx) { runCompress(job, ctx, input, level); }, newId);
    if (!j) return Error{std::string(msg::busy)};
    return j;
}

}  // namespace dv
