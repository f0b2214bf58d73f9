#include "engine/download.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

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
    j->set([&] {
        if (j->canceled) {
            j->State = "canceled";
        } else {
            j->State = "error";
            j->Error = message;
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
    ProcessSpec spec = hiddenChild(engineExe("yt-dlp"),
                                   downloadArgs(engineFolder, r.Dir, r.Kind, r.Value, r.URL, printFile));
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
    j->set([&] { j->State = "downloading"; });

    std::string errText;
    std::thread errReader([&] {
        char buf[16384];
        for (;;) {
            auto n = p.readErr(buf, sizeof buf);
            if (!n || n.value() == 0) break;
            errText.append(buf, n.value());
        }
    });

    ProgressParser parser(r.Kind);
    LineReader lines([&p](char* b, size_t n) { return p.readOut(b, n); }, maxLine);
    while (auto line = lines.next()) {
        auto ev = parser.feed(*line);
        if (ev.type == ProgressParser::Event::Progress) {
            j->set([&] {
                j->State = "downloading";
                j->Percent = ev.percent;
                j->Speed = ev.speed;
                j->ETA = ev.eta;
            });
        } else if (ev.type == ProgressParser::Event::Merging) {
            j->set([&] {
                j->State = "merging";
                j->Percent = 99;
                j->Speed.clear();
                j->ETA.clear();
            });
        }
    }
    // An overlong line ends the parsing, not the run: keep yt-dlp's pipe
    // flowing until it exits so that it never blocks on a full pipe.
    if (lines.tooLong()) lines.drain();
    errReader.join();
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
        j->set([&] {
            j->State = "compressing";
            j->Percent = 0;
            j->Speed.clear();
            j->ETA.clear();
        });
        auto c = compress(ctx, j, finalPath, r.Compress);
        if (!c) {
            bool stopped = false;
            j->set([&] {
                if (j->canceled) {
                    j->State = "canceled";
                    stopped = true;
                } else {
                    j->Error = "التحميل تمّ لكن الضغط فشل، الملف الأصلي محفوظ.";
                }
            });
            if (stopped) return;
        } else {
            result = c.value();
        }
    }

    auto info = statPath(result);
    j->set([&] {
        j->State = "done";
        j->Percent = 100;
        j->File = result;
        if (info) j->Size = static_cast<std::int64_t>(info.value().size);
    });
}

}  // namespace dv
