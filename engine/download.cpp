#include "engine/download.h"

#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/compress.h"
#include "engine/download_args.h"
#include "engine/download_name.h"
#include "engine/errors.h"
#include "engine/final_file.h"
#include "engine/linereader.h"
#include "engine/probe_model.h"
#include "engine/progress.h"
#include "engine/record.h"
#include "engine/runner.h"
#include "engine/staging.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace dv {

namespace {

constexpr size_t maxLine = 1024 * 1024;  // one line of yt-dlp's output

// Ends the job in failure: "canceled" when the user asked for it, decided
// under the job's lock, else "error" with the message.
void fail(const JobPtr& j, const Error& e) {
    j->set([&](JobStatus& s) {
        if (s.canceled) {
            s.state = JobState::Canceled;
        } else {
            s.state = JobState::Error;
            s.error = e.text;
            s.errorDetails = e.details;
        }
    });
}

// The program's private folder, made when a download first needs it: owner
// only, also when it was made earlier with wider rights (where the system
// has permission bits).
Status makeRunFolder() {
    if (runFolder.empty()) return Error{"no private folder"};  // set at start-up
    if (Status s = makeDirs(runFolder); !s) return s;
    (void)setMode(runFolder, 0700);
    return {};
}

// The file where yt-dlp appends the final path after every post-processing
// step. It lives in the private folder: in a shared temporary folder another
// local process could predict its name and add a line of its own.
std::string printFileFor(const std::string& id) {
    static std::atomic<unsigned> seq{0};
    return joinPath({runFolder, id + "-" + std::to_string(seq.fetch_add(1)) + ".path"});
}

// What yt-dlp wrote to the final-path file: every final path (distinct, in
// order), the last title and the last height (0 when it gave none).
struct Finals {
    std::vector<std::string> paths;
    std::string title;
    std::int64_t height = 0;
};

// "720"; anything else (yt-dlp's "NA" for sound) is 0.
std::int64_t heightOf(std::string_view text) {
    if (text.empty() || text.size() > 5) return 0;
    std::int64_t h = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        h = h * 10 + (c - '0');
    }
    return h;
}

Finals readFinals(std::string_view text) {
    Finals f;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.rfind("DVF|", 0) == 0) {
            std::string p(line.substr(4));
            bool seen = false;
            for (const auto& q : f.paths) seen = seen || q == p;
            if (!seen && !p.empty()) f.paths.push_back(p);
        } else if (line.rfind("DVT|", 0) == 0) {
            f.title = std::string(line.substr(4));
        } else if (line.rfind("DVH|", 0) == 0) {
            f.height = heightOf(line.substr(4));
        }
    }
    return f;
}

// What a download step hands to the next.
struct Downloaded {
    std::string path;   // the one final file, inside the staging folder
    std::string title;  // the media's title, possibly empty
    std::int64_t height = 0;  // of the file, as the engine named it; 0 when unknown
};

// The engine's run: yt-dlp from start to exit with the job's progress
// following it, then what it says it made.
Result<Finals> runEngine(const JobPtr& j, const ContextPtr& ctx, const DlReq& r, const Staging& staging,
                         std::string& parsedFinal, std::string& errText, bool& exitedWell) {
    if (!makeRunFolder()) return Error{std::string(msg::cannotMakeFolder) + runFolder};
    const std::string printFile = printFileFor(j->id);
    (void)removeFile(printFile);
    const EngineHome home = engineHomeFor(isWindows, staging.path());
    ProcessSpec spec = ytChild(
        downloadArgs(engineFolder, home.home, r.kind, r.value, r.url, printFile, {r.item, r.sub, r.autoSub, r.limitKiB}));
    spec.workDir = home.workDir;
    spec.out = Stdio::Pipe;
    spec.err = Stdio::Pipe;
    auto started = startBound(ctx, spec);
    if (!started) return Error{std::string(msg::cannotStartEngine) + started.error().text};
    Process& p = *started.value();
    // Bound only while yt-dlp runs: a kill reaches its whole process group,
    // and once the group is gone its id may be handed to a stranger, so a
    // cancel during the compression must not signal it.
    std::optional<KillOnDone> bind;
    bind.emplace(ctx, p);
    j->set([](JobStatus& s) { s.state = JobState::Downloading; });

    ErrCollector errors(p);
    ProgressParser parser(r.kind);
    LineReader lines([&p](char* b, size_t n) { return p.readOut(b, n); }, maxLine);
    while (auto line = lines.next()) {
        auto ev = parser.feed(*line);
        if (ev.type == ProgressParser::Event::Progress) {
            j->set([&](JobStatus& s) {
                s.state = JobState::Downloading;
                s.percent = ev.percent;
                s.speed = ev.speed;
                s.eta = ev.eta;
            });
        } else if (ev.type == ProgressParser::Event::Merging) {
            j->set([](JobStatus& s) {
                s.state = JobState::Merging;
                s.percent = 99;
                s.speed.clear();
                s.eta.clear();
            });
        }
    }
    // An overlong line ends the parsing, not the run: keep yt-dlp's pipe
    // flowing until it exits so that it never blocks on a full pipe.
    if (lines.tooLong()) lines.drain();
    errText = errors.take();
    ExitInfo exit = p.wait();
    bind.reset();

    // The engine names its files from its working folder, the staging one
    // (a path it prints whole stays as it is).
    parsedFinal = resolveEnginePath(parser.finalPath(), staging.path());
    Finals finals;
    if (auto text = readFile(printFile)) finals = readFinals(text.value());
    for (auto& path : finals.paths) path = resolveEnginePath(path, staging.path());
    (void)removeFile(printFile);
    exitedWell = !exitError(exit, ctx);
    return finals;
}

// Downloads into the staging folder and checks what the engine says it
// made: one media file, inside that folder.
Result<Downloaded> download(const JobPtr& j, const ContextPtr& ctx, const DlReq& r, const Staging& staging) {
    std::string parsedFinal, errText;
    bool exitedWell = false;
    auto ran = runEngine(j, ctx, r, staging, parsedFinal, errText, exitedWell);
    if (!ran) return ran.error();
    const Finals& finals = ran.value();
    const std::string finalPath = finals.paths.empty() ? parsedFinal : finals.paths.back();

    // yt-dlp can exit 0 naming a file it never made (a merge that could not
    // run); only an existing file counts as a download.
    if (!exitedWell || finalPath.empty() || !statPath(finalPath).ok()) {
        // A list item whose number the list no longer has (it changed since
        // the analysis): yt-dlp fetches nothing and ends well.
        if (exitedWell && finalPath.empty() && r.item > 0) return Error{std::string(msg::itemLeftList)};
        return engineError(errText, exitedWell ? "no file" : "exit");
    }
    // The path is the engine's word, and a line of it may come from someone
    // else: nothing outside the job's own folder is ever compressed, deleted
    // or handed to the page.
    bool inside = isFileDirectlyIn(finalPath, staging.path());
    for (const auto& named : finals.paths) inside = inside && isFileDirectlyIn(named, staging.path());
    if (!inside) return Error{std::string(msg::savedOutside)};
    // One job, one file: a page with several videos is not reported as one
    // of them (the staging folder goes with all of them). A list item asks
    // for one video by its number, so this holds only a link that was taken
    // for one video and turned out to hold more.
    if (finals.paths.size() > 1) return Error{std::string(msg::severalVideos)};
    // The media site chose the extension; only media may stay.
    if (!isMediaFile(finalPath)) return Error{std::string(msg::notMedia)};
    return Downloaded{finalPath, finals.title, finals.height};
}

// Compresses the download when the request asks for it. A compression that
// fails leaves the download as it was, with the reason beside it; only the
// job's cancel is seen afterwards, by the caller.
struct Compressed {
    std::string path;
    bool compressed = false;
};
Compressed compressIfAsked(const JobPtr& j, const ContextPtr& ctx, const DlReq& r, const std::string& path) {
    if (r.compress <= 0 || r.kind != "video") return {path, false};
    j->set([](JobStatus& s) {
        s.state = JobState::Compressing;
        s.percent = 0;
        s.speed.clear();
        s.eta.clear();
    });
    auto c = compress(ctx, j, path, r.compress);
    if (c) return {c.value(), true};
    const std::string_view note =
        c.error().kind == ErrorKind::NoVideo ? msg::soundOnlyKept : msg::compressFailedKept;
    j->set([&](JobStatus& s) {
        if (!s.canceled) s.error = note;
    });
    return {path, false};
}

// Moves the result out of staging into the chosen folder under a free name
// made from the title (without one, a source that gives none, the staged
// name stays).
Result<std::string> place(const DlReq& r, const Downloaded& d, const Compressed& c) {
    // One video of a page gets the engine's " (1)"; the analysis showed the
    // title without it.
    std::string stem = r.item == 0 ? singleVideoTitle(d.title) : d.title;
    if (stem.empty()) {
        stem = baseName(d.path);
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos) stem.resize(dot);
    }
    stem = nameStem(stem);
    if (c.compressed) stem += msg::compressedSuffix;
    auto moved = moveToFreeName(c.path, r.dir, stem, extensionOf(c.path));
    if (!moved) return Error{std::string(msg::cannotMove) + moved.error().text};
    (void)markFromInternet(moved.value());  // a file system without streams keeps no mark
    return moved;
}

// The file in the chosen folder; kept: the job was cancelled during its
// compression, and the download stays.
struct Placed {
    std::string path;
    bool kept = false;
    std::int64_t height = 0;  // a video's, as the engine named it; 0 when unknown
};

// Every step up to the placed file; the first failure ends the run.
Result<Placed> runSteps(const JobPtr& j, const ContextPtr& ctx, const DlReq& r, Staging& staging,
                        const std::function<bool(const std::string&)>& keepStaging) {
    if (!makeDirs(r.dir)) return Error{std::string(msg::cannotMakeFolder) + r.dir};
    sweepStaging(r.dir, keepStaging);
    if (Status s = staging.make(); !s) return Error{std::string(msg::cannotMakeStaging) + r.dir, ErrorKind::Other, s.error().text};
    if (r.kind == "live") {
        auto rec = record(j, ctx, r, staging.path());
        if (!rec) return rec.error();
        // The analysis's title names the broadcast; the engine's adds the moment.
        const std::string title = r.title.empty() ? rec.value().title : r.title;
        if (j->snapshot().canceled) return Error{"canceled"};
        auto placed = place(r, Downloaded{rec.value().path, title, 0}, Compressed{rec.value().path, false});
        if (!placed) return placed.error();
        return Placed{placed.value(), false, 0};
    }
    auto d = download(j, ctx, r, staging);
    if (!d) return d.error();
    const bool compressing = r.compress > 0 && r.kind == "video";
    const Compressed c = compressIfAsked(j, ctx, r, d.value().path);
    // The last moment a cancel still leaves the folder as it was. A cancel
    // is set before the compression is stopped, so a compression that
    // failed from it ends here too. A cancel of the compression stops only
    // the compression: the whole download is the user's and is kept.
    const bool canceled = j->snapshot().canceled;
    if (canceled && !compressing) return Error{"canceled"};
    auto placed = place(r, d.value(), c);
    if (!placed) return placed.error();
    return Placed{placed.value(), canceled, r.kind == "video" ? d.value().height : 0};
}

}  // namespace

void runJob(JobPtr j, ContextPtr ctx, DlReq r, std::function<bool(const std::string&)> keepStaging,
            Staging::KindReader readKind) {
    Staging staging(r.dir, j->id, std::move(readKind));
    auto placed = runSteps(j, ctx, r, staging, keepStaging);
    // A pause stops the engine like a cancel but keeps what it fetched.
    if (!placed && j->snapshot().pausing) {
        staging.keep();
        j->set([](JobStatus& s) {
            s.state = JobState::Paused;
            s.speed.clear();
            s.eta.clear();
        });
        return;
    }
    // A staging folder whose name could not be read may hold the files of
    // a paused run: left as it is, and the job can be resumed once it reads.
    if (!placed && staging.unreadable() && !j->snapshot().canceled) {
        j->set([&](JobStatus& s) {
            s.state = JobState::Interrupted;
            s.error = placed.error().text;
            s.errorDetails = placed.error().details;
            s.speed.clear();
            s.eta.clear();
        });
        return;
    }
    // The one end of every run: the staging folder goes first, so that
    // whoever sees the end sees the folder without it.
    staging.clear();
    if (!placed) {
        fail(j, placed.error());
        return;
    }
    auto info = statPath(placed.value().path);
    j->set([&](JobStatus& s) {
        s.state = placed.value().kept ? JobState::Canceled : JobState::Done;
        s.kept = placed.value().kept;
        s.percent = placed.value().kept ? s.percent : 100;
        if (s.kept) s.error.clear();
        s.file = placed.value().path;
        s.height = placed.value().height;
        if (info) s.size = static_cast<std::int64_t>(info.value().size);
    });
}

}  // namespace dv
