// The download run's states, driven by stand-in engines: small Python
// scripts in place of yt-dlp and ffmpeg that print the lines the real ones
// print, exit with chosen codes, hang until killed, and wait at "gates" (a
// file the test creates) so that every intermediate state can be seen and
// a cancel can land in any phase. The real engines cannot be made to stop
// at a chosen line; the system tests run them end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/dlreq.h"
#include "engine/download.h"
#include "engine/jobs.h"
#include "engine/runner.h"
#include "engine/staging.h"

namespace dv {
namespace {

namespace fs = std::filesystem;

// Waits up to a minute for pred to hold; a test that never gets there fails
// with what it waited for.
template <typename Pred>
void waitUntil(Pred pred, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "timed out waiting for " << what;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// yt-dlp: the case is the last element of the link. Each step may wait at a
// gate "<folder>/gate-N" that the test creates.
const char* const ytdlpScript = R"PY(#!/usr/bin/env python3
import os, sys, time
args = sys.argv[1:]
if '--help' in args:
    sys.exit(0)
home = args[args.index('-P') + 1]
if home.startswith('home:'):
    home = home[5:]
# As the real engine does, the files are named from the working folder
# ("./dv1.mp4" for "-P home:."); the gates need the folder itself.
home_abs = os.path.abspath(home)
print_file = args[args.index('--print-to-file') + 2].replace('%%', '%')
case = args[-1].rstrip('/').rsplit('/', 1)[-1]
out = sys.stdout

def say(line):
    out.write(line + '\n')
    out.flush()

# The gates sit in the chosen folder, the parent of the job's staging folder.
def gate(n):
    while not os.path.exists(os.path.join(os.path.dirname(home_abs), 'gate-%d' % n)):
        time.sleep(0.01)

def write(name, size=1234, title=None):
    path = os.path.join(home, name)
    with open(path, 'wb') as f:
        f.write(b'v' * size)
    with open(print_file, 'a') as f:
        f.write('DVF|' + path + '\n')
        if title is not None:
            f.write('DVT|' + title + '\n')
        f.write('DVH|720\n')

def finish(name, size=1234, title=None):
    write(name, size, title)
    sys.exit(0)

if case == 'ok':
    say('DVP|50|100|NA|1.00MiB/s|00:05')
    gate(1)
    say('DVP|100|100|NA|1.00MiB/s|00:00')
    say('DVP|25|100|NA|2.00MiB/s|00:02')
    gate(2)
    say('[Merger] Merging formats into "%s"' % os.path.join(home, 'ok.mp4'))
    gate(3)
    finish('ok.mp4')
elif case == 'fail':
    sys.stderr.write('WARNING: noise\nERROR: Unsupported URL: http://x/fail\n')
    sys.exit(1)
elif case == 'nofile':
    with open(print_file, 'a') as f:
        f.write('DVF|' + os.path.join(home, 'never-made.mp4') + '\n')
    sys.exit(0)
elif case == 'hang':
    say('DVP|10|100|NA|1.00MiB/s|00:09')
    time.sleep(3600)
elif case == 'titled':
    finish('dv00001.mp4', 10, 'نفس العنوان')
elif case == 'twovideos':
    write('dv00001.mp4', 10, 'one')
    finish('dv00002.mp4', 10, 'two')
elif case == 'dots':
    finish('dv00001.webm', 10, '.....')
elif case == 'emptylist':
    # A list item by a number the list does not have: nothing, and exit 0.
    say('[download] Finished downloading playlist: x')
    sys.exit(0)
elif case == 'hangmerge':
    say('[Merger] Merging formats into "x.mp4"')
    time.sleep(3600)
else:
    finish(case + '.mp4')
)PY";

// ffmpeg: the duration probe answers at once; the encoding's behaviour is
// chosen by the input's name.
const char* const ffmpegScript = R"PY(#!/usr/bin/env python3
import os, sys, time
args = sys.argv[1:]
src = args[args.index('-i') + 1]
name = os.path.basename(src)
sound = name.startswith('sound')
if '-progress' not in args:
    sys.stderr.write('  Duration: 00:00:10.00, start: 0.000000, bitrate: 100 kb/s\n')
    sys.stderr.write('  Stream #0:0: Audio: aac (LC), 44100 Hz\n')
    if not sound:
        sys.stderr.write('  Stream #0:1: Video: h264 (High), yuv420p, 1280x720\n')
    sys.exit(1)
dst = args[-1]
if sound:
    # What ffmpeg does when "-map 0:V:0" finds no picture.
    sys.stderr.write("Stream map '0:V:0' matches no streams.\n")
    sys.exit(1)
def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()
say('out_time_us=-9223372036854775807')
say('out_time_us=5000000')
if name.startswith('badenc'):
    open(dst, 'wb').write(b'half')
    sys.exit(1)
if name.startswith('hangenc'):
    open(dst, 'wb').write(b'half')
    # Hangs, but like the real ffmpeg keeps reporting every half second:
    # the duration probe beside it may answer after the first lines.
    while True:
        time.sleep(0.5)
        say('out_time_us=5000000')
while not os.path.exists(os.path.join(os.path.dirname(os.path.dirname(src)), 'gate-enc')):
    time.sleep(0.01)
open(dst, 'wb').write(b'c' * 77)
say('progress=end')
)PY";

class RunJob : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("dv-runjob-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "engine");
        folder_ = root_ / "out";
        fs::create_directories(folder_);
        write(root_ / "engine" / "yt-dlp", ytdlpScript);
        write(root_ / "engine" / "ffmpeg", ffmpegScript);
        engineFolder = (root_ / "engine").string();
        runFolder = (root_ / "run").string();
    }
    void TearDown() override {
        if (runner_.joinable()) runner_.join();
        fs::remove_all(root_);
    }

    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p) << text;
        fs::permissions(p, fs::perms::owner_all);
    }

    // Starts the run of one case on its own thread, as the registry does.
    void start(const std::string& caseName, std::int64_t level = 0, const std::string& kind = "video",
               std::int64_t item = 0, Staging::KindReader readKind = entryKind) {
        job_ = std::make_shared<Job>();
        job_->id = "t";
        ctx_ = Context::withCancel(Context::background());
        job_->cancel = [c = ctx_] { c->cancel(); };
        DlReq r;
        r.url = "http://127.0.0.1:9/" + caseName;
        r.kind = kind;
        r.value = kind == "video" ? "720" : "m4a";
        r.dir = folder_.string();
        r.compress = level;
        r.item = item;
        runner_ = std::thread([j = job_, c = ctx_, r, readKind] { runJob(j, c, r, {}, readKind); });
    }

    void cancel() {
        job_->set([](JobStatus& s) { s.canceled = true; });
        job_->cancel();
    }

    void open(const std::string& gate) { std::ofstream(folder_ / gate) << "go"; }

    // Waits until the job shows what pred wants; the job is returned as seen.
    template <class Pred>
    JobStatus waitFor(Pred pred, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            JobStatus s = job_->snapshot();
            if (pred(s)) return s;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "timed out waiting for " << what << "; state " << jobStateText(s.state);
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    JobStatus waitState(JobState want) {
        return waitFor([want](const JobStatus& s) { return s.state == want; }, std::string(jobStateText(want)).c_str());
    }
    JobStatus finished() {
        if (runner_.joinable()) runner_.join();
        return job_->snapshot();
    }

    // The names in the chosen folder, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_, folder_;
    JobPtr job_;
    ContextPtr ctx_;
    std::thread runner_;
};

TEST_F(RunJob, EveryPhaseOfAVideoDownloadShows) {
    start("ok");
    auto s = waitFor([](const JobStatus& x) { return x.percent > 0; }, "first progress");
    EXPECT_EQ(s.state, JobState::Downloading);
    EXPECT_DOUBLE_EQ(s.percent, 25);  // half of the first of two files
    EXPECT_EQ(s.speed, "1.00MiB/s");
    EXPECT_EQ(s.eta, "00:05");
    open("gate-1");
    s = waitFor([](const JobStatus& x) { return x.percent > 50; }, "second file");
    EXPECT_DOUBLE_EQ(s.percent, 62.5);
    open("gate-2");
    s = waitState(JobState::Merging);
    EXPECT_DOUBLE_EQ(s.percent, 99);
    EXPECT_EQ(s.speed, "");
    open("gate-3");
    s = finished();
    EXPECT_EQ(s.state, JobState::Done);
    EXPECT_DOUBLE_EQ(s.percent, 100);
    EXPECT_EQ(fs::path(s.file), folder_ / "ok.mp4");
    EXPECT_EQ(s.size, 1234);
    EXPECT_EQ(s.height, 720);  // as the engine named it
    EXPECT_EQ(s.error, "");
}

TEST_F(RunJob, FailuresEndInErrorWithTheArabicMessage) {
    const struct {
        const char* caseName;
        const char* wantError;
    } cases[] = {
        {"fail", "الرابط ده مش مدعوم أو مفيهوش فيديو."},
        // A final path that names no file is no download.
        {"nofile", "حصلت مشكلة ومقدرتش أكمّل. جرّب تاني، ولو فضلت تحصل شوف التفاصيل."},
    };
    for (const auto& c : cases) {
        start(c.caseName);
        JobStatus s = finished();
        EXPECT_EQ(s.state, JobState::Error) << c.caseName;
        EXPECT_EQ(s.error, c.wantError) << c.caseName;
        EXPECT_EQ(s.file, "") << c.caseName;
    }
}

TEST_F(RunJob, CancelEndsEveryPhaseCanceled) {
    const struct {
        const char* caseName;
        std::int64_t level;
        JobState phase;
    } cases[] = {
        {"hang", 0, JobState::Downloading},
        {"hangmerge", 0, JobState::Merging},
    };
    for (const auto& c : cases) {
        const auto before = listing();
        start(c.caseName, c.level);
        // In the compression the stand-in ffmpeg is known to run once its
        // half-written output exists.
        const fs::path half = folder_ / ".dorvala-t" / (std::string(c.caseName) + " (مضغوط).mp4");
        waitFor([&](const JobStatus& x) { return x.state == c.phase && (c.phase != JobState::Compressing || fs::exists(half)); },
                c.caseName);
        cancel();
        JobStatus s = finished();
        EXPECT_EQ(s.state, JobState::Canceled) << c.caseName;
        EXPECT_EQ(s.error, "") << c.caseName;
        EXPECT_EQ(s.file, "") << c.caseName;
        // Nothing of the job is left: the folder is as it was before it.
        EXPECT_EQ(listing(), before) << c.caseName;
    }
}

// A cancel during the compression stops the compression only: the whole
// download leaves staging under its free name and the job says so.
TEST_F(RunJob, CancelDuringCompressionKeepsTheDownload) {
    std::ofstream(folder_ / "hangenc.mp4") << "someone else's";
    start("hangenc", 2);
    const fs::path half = folder_ / ".dorvala-t" / "hangenc (مضغوط).mp4";
    waitFor([&](const JobStatus& x) { return x.state == JobState::Compressing && fs::exists(half); }, "compressing");
    cancel();
    JobStatus s = finished();
    EXPECT_EQ(s.state, JobState::Canceled);
    EXPECT_TRUE(s.kept);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(fs::path(s.file), folder_ / "hangenc (2).mp4");
    EXPECT_EQ(s.size, 1234);
    EXPECT_EQ(listing(), (std::vector<std::string>{"hangenc (2).mp4", "hangenc.mp4"}));
}

TEST_F(RunJob, FilesGetFreeNamesFromTheTitleAndNothingIsReplaced) {
    std::ofstream(folder_ / "نفس العنوان.mp4") << "someone else's";
    std::vector<fs::path> got;
    for (int i = 0; i < 2; ++i) {
        start("titled");
        JobStatus s = finished();
        ASSERT_EQ(s.state, JobState::Done) << s.error;
        got.push_back(fs::path(s.file));
    }
    EXPECT_EQ(got[0], folder_ / "نفس العنوان (2).mp4");
    EXPECT_EQ(got[1], folder_ / "نفس العنوان (3).mp4");
    std::ifstream in(folder_ / "نفس العنوان.mp4");
    std::string first((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(first, "someone else's");
    start("dots");
    JobStatus s = finished();
    EXPECT_EQ(fs::path(s.file), folder_ / "فيديو.webm");  // never a hidden ".....webm"
}

TEST_F(RunJob, APageWithTwoVideosIsRefusedAndLeavesNothing) {
    const auto before = listing();
    start("twovideos");
    JobStatus s = finished();
    EXPECT_EQ(s.state, JobState::Error);
    EXPECT_NE(s.error.find("أكتر من فيديو"), std::string::npos) << s.error;
    EXPECT_EQ(s.file, "");
    EXPECT_EQ(listing(), before);
}

// A list item whose number the list no longer has is said so; the same
// silent end of a link of one video stays a plain failure.
TEST_F(RunJob, AListItemTheListNoLongerHasFailsAsSuch) {
    const auto before = listing();
    start("emptylist", 0, "video", 5);
    JobStatus s = finished();
    EXPECT_EQ(s.state, JobState::Error);
    EXPECT_EQ(s.error, "الفيديو ده مبقاش في القايمة (يمكن القايمة اتغيّرت). حلّل الرابط تاني.");
    EXPECT_EQ(listing(), before);
    start("emptylist");
    s = finished();
    EXPECT_EQ(s.state, JobState::Error);
    EXPECT_EQ(s.error, "حصلت مشكلة ومقدرتش أكمّل. جرّب تاني، ولو فضلت تحصل شوف التفاصيل.");
    EXPECT_EQ(s.errorDetails, "no file");
}

// A staging folder left by a killed program goes at the next job in that
// folder; a file of the user's with a like name is not touched.
TEST_F(RunJob, StagingLeftByAKilledRunIsRemovedAtTheNextJob) {
    fs::create_directories(folder_ / ".dorvala-old" / "sub");
    std::ofstream(folder_ / ".dorvala-old" / "sub" / "x.part") << "x";
    std::ofstream(folder_ / ".dorvala-note") << "a file, not ours";
    start("titled");
    JobStatus s = finished();
    EXPECT_EQ(s.state, JobState::Done);
    EXPECT_FALSE(fs::exists(folder_ / ".dorvala-old"));
    EXPECT_FALSE(fs::exists(folder_ / ".dorvala-t"));
    EXPECT_TRUE(fs::exists(folder_ / ".dorvala-note"));
}

// A paused run's staging folder whose name cannot be read when the job runs
// again (on Windows a scanner holding it, a path the system refuses): its
// partial files stay, and the job can be resumed later. Only a stand-in can
// refuse the look here: the tests run as root.
TEST_F(RunJob, AStagingFolderThatCannotBeReadKeepsItsFilesAndTheJobResumable) {
    fs::create_directories(folder_ / ".dorvala-t");
    std::ofstream(folder_ / ".dorvala-t" / "dv00001.mp4.part") << "half of it";
    start("ok", 0, "video", 0, [](const std::string&) -> Result<EntryKind> { return Error{"Access is denied."}; });
    JobStatus s = finished();
    EXPECT_EQ(s.state, JobState::Interrupted);
    EXPECT_EQ(s.error, "مقدرتش أعمل مجلد مؤقت جوّه مجلد التحميل: " + folder_.string());
    EXPECT_EQ(s.errorDetails, "Access is denied.");
    std::ifstream in(folder_ / ".dorvala-t" / "dv00001.mp4.part");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "half of it");
}

// The sweep at start: dead staging folders and the hidden output that a
// killed compression of an earlier version left beside its file go; a
// resumable job's folder, a running compression's output and the user's
// files of like names stay.
TEST_F(RunJob, TheSweepKeepsWhatCanResumeOrRuns) {
    fs::create_directories(folder_ / ".dorvala-dead0001");
    fs::create_directories(folder_ / ".dorvala-paused01");
    std::ofstream(folder_ / ".dorvala-paused01" / "dv00001.mp4.part") << "x";
    std::ofstream(folder_ / ".dorvala-0123abcd.mp4") << "killed compression";
    std::ofstream(folder_ / ".dorvala-89abcdef.mp4") << "running compression";
    std::ofstream(folder_ / ".dorvala-note.mp4") << "the user's";
    sweepStaging(folder_.string(), [](const std::string& id) { return id == "paused01" || id == "89abcdef"; });
    EXPECT_EQ(listing(), (std::vector<std::string>{".dorvala-89abcdef.mp4", ".dorvala-note.mp4", ".dorvala-paused01"}));
    EXPECT_TRUE(fs::exists(folder_ / ".dorvala-paused01" / "dv00001.mp4.part"));
}

TEST_F(RunJob, CompressionReplacesTheDownloadWithItsSmallerCopy) {
    open("gate-enc");  // folder made by the test first
    start("plain", 2);
    JobStatus s = finished();
    EXPECT_EQ(s.state, JobState::Done);
    EXPECT_EQ(fs::path(s.file), folder_ / "plain (مضغوط).mp4");
    EXPECT_EQ(s.size, 77);
    EXPECT_EQ(s.error, "");
    EXPECT_FALSE(fs::exists(folder_ / "plain.mp4"));
}

TEST_F(RunJob, ACompressionThatCannotRunKeepsTheDownload) {
    const struct {
        const char* caseName;
        std::int64_t level;
    } cases[] = {
        {"badenc", 1},  // ffmpeg fails
        {"oddlevel", 7},  // no such level: ffmpeg never starts
    };
    for (const auto& c : cases) {
        start(c.caseName, c.level);
        JobStatus s = finished();
        EXPECT_EQ(s.state, JobState::Done) << c.caseName;
        EXPECT_EQ(fs::path(s.file), folder_ / (std::string(c.caseName) + ".mp4")) << c.caseName;
        EXPECT_EQ(s.error, "التحميل خلص بس الضغط فشل، الملف الأصلي محفوظ.") << c.caseName;
        EXPECT_FALSE(fs::exists(folder_ / (std::string(c.caseName) + " (مضغوط).mp4")));
    }
}

TEST_F(RunJob, BestQualityThatTurnsOutSoundOnlyIsNotCompressed) {
    start("sound-only", 2);
    JobStatus s = finished();
    EXPECT_EQ(s.state, JobState::Done);
    EXPECT_EQ(fs::path(s.file), folder_ / "sound-only.mp4");
    EXPECT_EQ(s.error, "الملف ده صوت بس ومفيهوش فيديو يتضغط، الملف الأصلي محفوظ.");
    EXPECT_FALSE(fs::exists(folder_ / "sound-only (مضغوط).mp4"));
}

TEST_F(RunJob, SoundIsNeverCompressed) {
    start("song", 3, "audio");
    JobStatus s = finished();
    EXPECT_EQ(s.state, JobState::Done);
    EXPECT_EQ(fs::path(s.file), folder_ / "song.mp4");
    EXPECT_EQ(s.error, "");
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

// Downloads through a registry of the test's own: atOnce run, the others
// wait without a thread or an engine, in order; a waiting one that is
// cancelled ends at once and never starts; a larger number lets the next
// one start at once.
TEST_F(RunJob, DownloadsRunAFewAtATimeAndAWaitingOneCancelsAtOnce) {
    JobRegistry registry;
    registry.setAtOnce(2);
    int n = 0;
    auto newId = [&n] { return "q000000" + std::to_string(n++); };
    std::vector<JobPtr> items;
    for (int i = 0; i < 5; ++i) {
        DlReq r;
        r.url = "http://127.0.0.1:9/ok";
        r.kind = "video";
        r.value = "720";
        r.dir = folder_.string();
        r.item = i == 0 ? 0 : i;  // a single download shares the queue with list items
        items.push_back(registry.startJob(r, newId));
        ASSERT_TRUE(items.back());
    }
    auto state = [](const JobPtr& j) { return j->snapshot().state; };
    // The first two run up to the first gate; the others wait meanwhile.
    waitUntil([&] { return items[0]->snapshot().percent > 0 && items[1]->snapshot().percent > 0; }, "two running");
    EXPECT_EQ(state(items[2]), JobState::Waiting);
    EXPECT_EQ(state(items[3]), JobState::Waiting);
    EXPECT_EQ(state(items[4]), JobState::Waiting);
    EXPECT_TRUE(registry.anyActive());

    ASSERT_TRUE(registry.cancel(items[4]->id));
    EXPECT_EQ(state(items[4]), JobState::Canceled);  // at once: nothing ran
    EXPECT_FALSE(registry.find(items[4]->id));       // remembered as finished
    ASSERT_TRUE(registry.findRecord(items[4]->id));
    EXPECT_EQ(registry.findRecord(items[4]->id)->status.state, JobState::Canceled);
    EXPECT_FALSE(fs::exists(folder_ / (".dorvala-" + items[4]->id)));

    registry.setAtOnce(3);
    waitUntil([&] { return items[2]->snapshot().percent > 0; }, "a third one to start");
    EXPECT_EQ(state(items[3]), JobState::Waiting);

    open("gate-1");
    open("gate-2");
    open("gate-3");
    waitUntil([&] { return !registry.anyActive(); }, "every item to end");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(state(items[i]), JobState::Done) << i;
    EXPECT_EQ(state(items[4]), JobState::Canceled);
    const auto all = registry.records();
    ASSERT_EQ(all.size(), 5u);
    // Newest first: made in one second, in the reverse order of their making.
    if (all[0].info.created == all[4].info.created) {
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(all[i].id, items[4 - i]->id) << i;
    }
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

// A pause stops the engine and keeps the job's staging folder with what it
// fetched; a resume runs the job again under its id, in that folder; other
// states are refused.
TEST_F(RunJob, PauseKeepsTheStagingFolderAndResumeRunsInIt) {
    JobRegistry registry;
    auto newId = [] { return std::string("p0000001"); };
    DlReq r;
    r.url = "http://127.0.0.1:9/hang";
    r.kind = "video";
    r.value = "720";
    r.dir = folder_.string();
    JobPtr j = registry.startJob(r, newId);
    waitUntil([&] { return j->snapshot().percent > 0; }, "the download to run");
    const fs::path staging = folder_ / ".dorvala-p0000001";
    std::ofstream(staging / "dv00001.mp4.part") << "partial";
    EXPECT_FALSE(registry.resume(j->id));  // running: nothing to resume
    ASSERT_TRUE(registry.pause(j->id));
    waitUntil([&] { return !registry.find(j->id); }, "the pause to land");
    auto paused = registry.findRecord(j->id);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->status.state, JobState::Paused);
    EXPECT_TRUE(fs::exists(staging / "dv00001.mp4.part"));
    EXPECT_FALSE(registry.pause(j->id));                            // paused already
    EXPECT_FALSE(registry.retry(j->id, newId));                     // a paused job resumes instead

    auto again = registry.resume(j->id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value()->id, j->id);
    waitUntil([&] { return again.value()->snapshot().state == JobState::Downloading; }, "the resumed run");
    EXPECT_TRUE(fs::exists(staging / "dv00001.mp4.part"));  // the same folder, not emptied
    ASSERT_TRUE(registry.cancel(j->id));
    waitUntil([&] { return !registry.anyActive(); }, "the cancel");
    EXPECT_EQ(registry.findRecord(j->id)->status.state, JobState::Canceled);
    EXPECT_FALSE(fs::exists(staging));

    // A cancelled download runs again from its request, as a new job in its place.
    int n = 0;
    auto ids = [&n] { return "r000000" + std::to_string(++n); };
    r.url = "http://127.0.0.1:9/titled";
    JobPtr failedFirst = registry.startJob(r, ids);
    waitUntil([&] { return !registry.anyActive(); }, "the titled run");
    EXPECT_FALSE(registry.retry(failedFirst->id, ids));  // done: nothing to retry
    auto retried = registry.retry(j->id, ids);
    ASSERT_TRUE(retried);
    EXPECT_NE(retried.value()->id, j->id);
    EXPECT_FALSE(registry.findRecord(j->id));
    ASSERT_TRUE(registry.cancel(retried.value()->id));
    waitUntil([&] { return !registry.anyActive(); }, "the retried run to end");
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

// «امسح المنتهية» forgets what is finished for good (done, failed,
// cancelled, an interrupted recording) and nothing else: a paused or an
// interrupted download keeps its entry, its staging folder and its resume,
// in this run and in the history file the next start reads; a running one
// is untouched.
TEST_F(RunJob, ClearFinishedKeepsWhatCanStillResume) {
    const std::string history = (root_ / "history.json").string();
    JobRegistry registry;
    registry.open(history);
    // A failed check ends the test early: what still runs is cancelled, so
    // that the registry's end does not wait for it forever.
    struct CancelLeftovers {
        JobRegistry& registry;
        ~CancelLeftovers() {
            for (const JobPtr& j : registry.list().live) (void)registry.cancel(j->id);
        }
    } leftovers{registry};
    DlReq r;
    r.url = "http://127.0.0.1:9/hang";
    r.kind = "video";
    r.value = "720";
    r.dir = folder_.string();
    DlReq live = r;
    live.kind = "live";
    live.value = "record";
    const struct {
        const char* id;
        JobState state;
        const DlReq* request;
        bool stays;
    } cases[] = {
        {"done0001", JobState::Done, &r, false},
        {"fail0001", JobState::Error, &r, false},
        {"canc0001", JobState::Canceled, &r, false},
        {"paus0001", JobState::Paused, &r, true},
        {"intr0001", JobState::Interrupted, &r, true},
        {"recd0001", JobState::Interrupted, &live, false},
    };
    std::int64_t created = 100;
    for (const auto& c : cases) {
        JobRecord rec;
        rec.id = c.id;
        rec.info = {c.id, "", c.request->kind, c.request->value, created++};
        rec.status.state = c.state;
        rec.status.percent = c.state == JobState::Done ? 100 : 40;
        rec.request = std::make_shared<const DlReq>(*c.request);
        registry.remember(rec);
        if (c.stays) {
            fs::create_directories(folder_ / (std::string(".dorvala-") + c.id));
            std::ofstream(folder_ / (std::string(".dorvala-") + c.id) / "dv00001.mp4.part") << "partial";
        }
    }
    JobPtr running = registry.startJob(r, [] { return std::string("runn0001"); });
    ASSERT_TRUE(running);
    waitUntil([&] { return running->snapshot().state == JobState::Downloading; }, "the running download");

    registry.forgetAll();
    for (const auto& c : cases) {
        EXPECT_EQ(registry.findRecord(c.id).has_value(), c.stays) << c.id;
        EXPECT_EQ(registry.keepsStaging(c.id), c.stays) << c.id;
    }
    EXPECT_EQ(running->snapshot().state, JobState::Downloading);
    EXPECT_EQ(registry.list().live.size(), 1u);

    // The file says the same: the next start finds the two, and the running
    // download (as interrupted, the program having ended under it).
    {
        JobRegistry next;
        next.open(history);
        std::vector<std::string> ids;
        for (const JobRecord& rec : next.records()) ids.push_back(rec.id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"intr0001", "paus0001", "runn0001"}));
    }

    // Both still resume, in their own folders, with what they had fetched.
    for (const char* id : {"paus0001", "intr0001"}) {
        auto again = registry.resume(id);
        ASSERT_TRUE(again) << id;
        waitUntil([&] { return again.value()->snapshot().state == JobState::Downloading; }, id);
        EXPECT_TRUE(fs::exists(folder_ / (std::string(".dorvala-") + id) / "dv00001.mp4.part")) << id;
    }
    // Clearing again while all three run forgets nothing of them.
    registry.forgetAll();
    EXPECT_EQ(registry.list().live.size(), 3u);
    for (const char* id : {"runn0001", "paus0001", "intr0001"}) ASSERT_TRUE(registry.cancel(id)) << id;
    waitUntil([&] { return !registry.anyActive(); }, "the cancels");
}

}  // namespace
}  // namespace dv
