#include "engine/download.h"

#include <atomic>
#include <filesystem>
#include <optional>

#include "engine/compress.h"
#include "engine/download_args.h"
#include "engine/errors.h"
#include "engine/linereader.h"
#include "engine/progress.h"
#include "engine/runner.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace dv {

namespace {

constexpr size_t maxLine = 1024 * 1024;  // one line of yt-dlp's output

// Ends the job in failure: "canceled" when the user asked for it, decided
// under the job's lock, else "error" with the message.
void fail(const JobPtr& j, const std::string& message) {
    j->set([&](jobStatus& s) {
        if (s.canceled) {
            s.State = JobState::Canceled;
        } else {
            s.State = JobState::Error;
            s.Error = message;
        }
    });
}

// A file in the system's temporary folder where yt-dlp appends the final
// path after every post-processing step.
std::string printFileFor(const std::string& id) {
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    std::string dir = ec ? std::string(".") : fromFsPath(tmp);
    static std::atomic<unsigned> seq{0};
    return joinPath({dir, "dorvala-" + id + "-" + std::to_string(seq.fetch_add(1)) + ".path"});
}

}  // namespace

void runJob(JobPtr j, ContextPtr ctx, dlReq r) {
    if (!makeDirs(r.Dir)) {
        fail(j, "مقدرتش أعمل المجلد ده: " + r.Dir);
        return;
    }

    const std::string printFile = printFileFor(j->ID);
    (void)removeFile(printFile);
    ProcessSpec spec = ytdlpChild(downloadArgs(engineFolder, r.Dir, r.Kind, r.Value, r.URL, printFile));
    spec.out = Stdio::Pipe;
    spec.err = Stdio::Pipe;
    auto started = startBound(ctx, spec);
    if (!started) {
        fail(j, "مقدرتش أشغّل المحرك: " + started.error().text);
        return;
    }
    Process& p = *started.value();
    // Bound only while yt-dlp runs: a kill reaches its whole process group,
    // and once the group is gone its id may be handed to a stranger, so a
    // cancel during the compression must not signal it.
    std::optional<KillOnDone> bind;
    bind.emplace(ctx, p);
    j->set([](jobStatus& s) { s.State = JobState::Downloading; });

    ErrCollector errors(p);

    ProgressParser parser(r.Kind);
    LineReader lines([&p](char* b, size_t n) { return p.readOut(b, n); }, maxLine);
    while (auto line = lines.next()) {
        auto ev = parser.feed(*line);
        if (ev.type == ProgressParser::Event::Progress) {
            j->set([&](jobStatus& s) {
                s.State = JobState::Downloading;
                s.Percent = ev.percent;
                s.Speed = ev.speed;
                s.ETA = ev.eta;
            });
        } else if (ev.type == ProgressParser::Event::Merging) {
            j->set([](jobStatus& s) {
                s.State = JobState::Merging;
                s.Percent = 99;
                s.Speed.clear();
                s.ETA.clear();
            });
        }
    }
    // An overlong line ends the parsing, not the run: keep yt-dlp's pipe
    // flowing until it exits so that it never blocks on a full pipe.
    if (lines.tooLong()) lines.drain();
    const std::string errText = errors.take();
    ExitInfo exit = p.wait();
    bind.reset();

    std::string finalPath = parser.finalPath();
    if (auto text = readFile(printFile)) {
        std::string fromFile = finalPathFromFile(text.value());
        if (!fromFile.empty()) finalPath = fromFile;
    }
    (void)removeFile(printFile);

    // yt-dlp can exit 0 naming a file it never made (a merge that could not
    // run); only an existing file counts as a download.
    bool ok = !exitError(exit, ctx) && !finalPath.empty() && statPath(finalPath).ok();
    if (!ok) {
        std::string line = lastLine(errText);
        fail(j, arErr(line.empty() ? std::string("فشل التحميل") : line));
        return;
    }

    std::string result = finalPath;
    if (r.Compress > 0 && r.Kind == "video") {
        j->set([](jobStatus& s) {
            s.State = JobState::Compressing;
            s.Percent = 0;
            s.Speed.clear();
            s.ETA.clear();
        });
        auto c = compress(ctx, j, finalPath, r.Compress);
        if (!c) {
            bool stopped = false;
            j->set([&](jobStatus& s) {
                if (s.canceled) {
                    s.State = JobState::Canceled;
                    stopped = true;
                } else {
                    s.Error = "التحميل تمّ لكن الضغط فشل، الملف الأصلي محفوظ.";
                }
            });
            if (stopped) return;
        } else {
            result = c.value();
        }
    }

    auto info = statPath(result);
    j->set([&](jobStatus& s) {
        s.State = JobState::Done;
        s.Percent = 100;
        s.File = result;
        if (info) s.Size = static_cast<std::int64_t>(info.value().size);
    });
}

}  // namespace dv
