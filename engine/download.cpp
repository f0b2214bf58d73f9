#include "engine/download.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "engine/compress.h"
#include "engine/download_args.h"
#include "engine/download_name.h"
#include "engine/errors.h"
#include "engine/final_file.h"
#include "engine/linereader.h"
#include "engine/probe_model.h"
#include "engine/progress.h"
#include "engine/runner.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace dv {

namespace {

constexpr size_t maxLine = 1024 * 1024;  // one line of yt-dlp's output

// Ends the job in failure: "canceled" when the user asked for it, decided
// under the job's lock, else "error" with the message.
void fail(const JobPtr& j, const std::string& message, const std::string& details = {}) {
    j->set([&](jobStatus& s) {
        if (s.canceled) {
            s.State = JobState::Canceled;
        } else {
            s.State = JobState::Error;
            s.Error = message;
            s.ErrorDetails = details;
        }
    });
}

// The program's private folder, made when a download first needs it: owner
// only, also when it was made earlier with wider rights (where the system
// has permission bits).
Status makeRunFolder() {
    if (runFolder.empty()) return Error{"no private folder"};  // set at start-up
    if (Status s = makeDirs(runFolder); !s) return s;
    std::error_code ec;
    std::filesystem::permissions(fsPath(runFolder), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return {};
}

// The file where yt-dlp appends the final path after every post-processing
// step. It lives in the private folder: in a shared temporary folder another
// local process could predict its name and add a line of its own.
std::string printFileFor(const std::string& id) {
    static std::atomic<unsigned> seq{0};
    return joinPath({runFolder, id + "-" + std::to_string(seq.fetch_add(1)) + ".path"});
}

// Staging folders: ".dorvala-<job id>", hidden, inside the chosen folder so
// that the final move is a rename on the same volume.
constexpr std::string_view stagingPrefix = ".dorvala-";

// The staging folders of the jobs running in this program. Any other one in
// a download folder was left by a program that was killed.
std::mutex stagingMu;
std::set<std::string> activeStaging;

// Removes the staging folders that no running job owns (folders only; a
// link of that name is removed as a link, never followed).
void removeStaleStaging(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> stale;
    {
        std::lock_guard lock(stagingMu);
        for (fs::directory_iterator it(fsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = fromFsPath(it->path().filename());
            if (name.rfind(stagingPrefix, 0) != 0) continue;
            const std::string full = joinPath({dir, name});
            if (activeStaging.count(full)) continue;
            std::error_code sec;
            if (it->symlink_status(sec).type() == fs::file_type::directory) stale.push_back(it->path());
        }
    }
    for (const auto& p : stale) (void)removeTree(fromFsPath(p));
}

// Owns a job's staging folder: made on entry, removed with everything left
// in it before the job shows its end (done, failure, cancel), and again on
// the way out for any path that did not.
class Staging {
public:
    Staging(const std::string& dir, const std::string& id) : path_(joinPath({dir, std::string(stagingPrefix) + id})) {
        std::lock_guard lock(stagingMu);
        activeStaging.insert(path_);
    }
    ~Staging() {
        (void)removeTree(path_);
        std::lock_guard lock(stagingMu);
        activeStaging.erase(path_);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    Status make() {
        (void)removeTree(path_);
        std::error_code ec;
        if (!std::filesystem::create_directory(fsPath(path_), ec) || ec) return Error{ec.message()};
        return {};
    }
    const std::string& path() const { return path_; }
    // Empties the folder away before the job shows its end, so that whoever
    // sees the end sees the folder without it.
    void clear() { (void)removeTree(path_); }

private:
    std::string path_;
};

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

}  // namespace

void runJob(JobPtr j, ContextPtr ctx, dlReq r) {
    if (!makeDirs(r.Dir)) {
        fail(j, "مقدرتش أعمل المجلد ده: " + r.Dir);
        return;
    }

    removeStaleStaging(r.Dir);
    Staging staging(r.Dir, j->ID);
    if (!staging.make()) {
        staging.clear();
        fail(j, "مقدرتش أعمل مجلد مؤقت جوّه مجلد التحميل: " + r.Dir);
        return;
    }

    if (!makeRunFolder()) {
        staging.clear();
        fail(j, "مقدرتش أعمل المجلد ده: " + runFolder);
        return;
    }
    const std::string printFile = printFileFor(j->ID);
    (void)removeFile(printFile);
    ProcessSpec spec =
        ytChild(downloadArgs(engineFolder, staging.path(), r.Kind, r.Value, r.URL, printFile, {r.Item, r.Sub, r.AutoSub}));
    spec.out = Stdio::Pipe;
    spec.err = Stdio::Pipe;
    auto started = startBound(ctx, spec);
    if (!started) {
        staging.clear();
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
    Finals finals;
    if (auto text = readFile(printFile)) {
        finals = readFinals(text.value());
        if (!finals.paths.empty()) finalPath = finals.paths.back();
    }
    (void)removeFile(printFile);

    // yt-dlp can exit 0 naming a file it never made (a merge that could not
    // run); only an existing file counts as a download.
    const bool exitedWell = !exitError(exit, ctx);
    bool ok = exitedWell && !finalPath.empty() && statPath(finalPath).ok();
    if (!ok) {
        staging.clear();
        // A list item whose number the list no longer has (it changed since
        // the analysis): yt-dlp fetches nothing and ends well.
        if (exitedWell && finalPath.empty() && r.Item > 0) {
            fail(j, "الفيديو ده مبقاش في القائمة (يمكن القائمة اتغيرت). حلّل الرابط تاني.");
            return;
        }
        const Error e = engineError(errText, exitedWell ? "no file" : "exit");
        fail(j, e.text, e.details);
        return;
    }
    // The path is the engine's word, and a line of it may come from someone
    // else: nothing outside the job's own folder is ever compressed, deleted
    // or handed to the page.
    bool inside = true;
    for (const auto& named : finals.paths) inside = inside && isFileDirectlyIn(named, staging.path());
    if (!inside || !isFileDirectlyIn(finalPath, staging.path())) {
        staging.clear();
        fail(j, "المحرك قال إن الملف اتحفظ برّه مجلد التحميل، فوقّفت التحميل.");
        return;
    }
    // One job, one file: a page with several videos is not reported as one
    // of them (the staging folder goes with all of them). A list item asks
    // for one video by its number, so this holds only a link that was taken
    // for one video and turned out to hold more.
    if (finals.paths.size() > 1) {
        staging.clear();
        fail(j, "الصفحة دي فيها أكتر من فيديو. حلّل الرابط تاني وهتلاقي قايمة بالفيديوهات تختار منها اللي عايزه.");
        return;
    }

    // The media site chose the extension; only media may stay.
    if (!isMediaFile(finalPath)) {
        (void)removeFile(finalPath);
        staging.clear();
        fail(j, "الموقع بعت ملف مش فيديو ولا صوت، فمسحته عشان أمان جهازك.");
        return;
    }

    std::string result = finalPath;
    bool compressed = false;
    if (r.Compress > 0 && r.Kind == "video") {
        j->set([](jobStatus& s) {
            s.State = JobState::Compressing;
            s.Percent = 0;
            s.Speed.clear();
            s.ETA.clear();
        });
        auto c = compress(ctx, j, finalPath, r.Compress);
        if (!c) {
            // The download stands: the job ends done, with the reason the
            // compression failed beside it (a cancel is seen below).
            j->set([&](jobStatus& s) {
                if (s.canceled) return;
                s.Error = c.error().text == noVideoError
                              ? "الملف ده صوت بس ومفيهوش فيديو يتضغط، الملف الأصلي محفوظ."
                              : "التحميل تمّ لكن الضغط فشل، الملف الأصلي محفوظ.";
            });
        } else {
            result = c.value();
            compressed = true;
        }
    }

    // The last moment a cancel still leaves the folder as it was. A cancel
    // is set before the compression is stopped, so a compression that
    // failed from it ends here too.
    if (j->snapshot().canceled) {
        staging.clear();
        j->set([](jobStatus& s) { s.State = JobState::Canceled; });
        return;
    }

    // The title names the file; without one (a source that gives none) the
    // staged name stays.
    // One video of a page gets the engine's " (1)"; the analysis showed
    // the title without it.
    std::string stem = finals.title.empty() ? baseName(finalPath)
                       : r.Item == 0       ? singleVideoTitle(finals.title)
                                           : finals.title;
    if (finals.title.empty()) {
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos) stem.resize(dot);
    }
    stem = nameStem(stem);
    if (compressed) stem += " (مضغوط)";
    auto moved = moveToFreeName(result, r.Dir, stem, extensionOf(result));
    if (!moved) {
        staging.clear();
        fail(j, "مقدرتش أنقل الملف لمجلد التحميل: " + moved.error().text);
        return;
    }
    result = moved.value();

    (void)markFromInternet(result);  // a file system without streams keeps no mark
    auto info = statPath(result);
    staging.clear();
    j->set([&](jobStatus& s) {
        s.State = JobState::Done;
        s.Percent = 100;
        s.File = result;
        if (r.Kind == "video") s.Height = finals.height;
        if (info) s.Size = static_cast<std::int64_t>(info.value().size);
    });
}

}  // namespace dv
