#include "app/extract.h"

#include "tests/app/zip_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace dv {
namespace {

using namespace testzip;

std::string makeZip(const std::vector<TestEntry>& entries) { return buildZip(entries).bytes; }

// Contents that differ from each other and from anything a case writes.
std::string content(const std::string& tag, size_t len) {
    std::string s;
    while (s.size() < len) s += tag + " " + std::to_string(s.size()) + "\n";
    s.resize(len);
    return s;
}

const std::string kFfmpeg = content("ffmpeg", 300 * 1024);  // more than one piece
const std::string kYtdlp = content("yt-dlp", 5000);

std::string engineZip() { return makeZip({{"ffmpeg", kFfmpeg, true}, {"yt-dlp", kYtdlp, false}}); }

bool runningAsRoot() {
#ifdef _WIN32
    return false;
#else
    return geteuid() == 0;
#endif
}

// ---- Fixture: a fresh engine folder per case ----

class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        for (;;) {
            root_ = fromFsPath(fs::temp_directory_path() / ("dv-extract-" + std::to_string(rd())));
            std::error_code ec;
            if (fs::create_directory(fsPath(root_), ec)) break;
            ASSERT_FALSE(ec) << ec.message();
        }
        dir_ = path("engine");
        fs::create_directories(fsPath(dir_));
    }
    void TearDown() override {
        std::error_code ec;
        // Give back write permission taken away by a case, then remove all.
        for (auto it = fs::recursive_directory_iterator(fsPath(root_), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::permissions(fsPath(root_), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(fsPath(root_), ec);
    }

    std::string path(const std::string& rel) const { return joinPath({root_, rel}); }
    std::string inDir(const std::string& name) const { return joinPath({dir_, name}); }

    static void write(const std::string& p, const std::string& data) {
        std::ofstream(fsPath(p), std::ios::binary) << data;
    }
    static std::string read(const std::string& p) {
        auto r = readFile(p);
        return r ? r.value() : "<unreadable: " + r.error().text + ">";
    }
    static bool exists(const std::string& p) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(fsPath(p), ec));
    }
    // A time well in the past: a file rewritten by the case would show the present.
    static void age(const std::string& p) {
        fs::last_write_time(fsPath(p), fs::file_time_type::clock::now() - std::chrono::hours(48));
    }
    static fs::file_time_type mtime(const std::string& p) { return fs::last_write_time(fsPath(p)); }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(fsPath(dir_))) names.push_back(fromFsPath(e.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    void expectEngineFile(const std::string& name, const std::string& data) const {
        SCOPED_TRACE(name);
        EXPECT_TRUE(read(inDir(name)) == data) << "content differs";
        EXPECT_FALSE(exists(inDir(name + ".part")));
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(::stat(inDir(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
#endif
    }

    std::string root_, dir_;
};

TEST_F(ExtractTest, WritesEveryEntryIntoAnEmptyFolder) {
#ifndef _WIN32
    const mode_t old = ::umask(077);  // the files are executable for others all the same
#endif
    Status s = extractEngineFrom(engineZip(), dir_);
#ifndef _WIN32
    ::umask(old);
#endif
    ASSERT_TRUE(s) << s.error().text;
    expectEngineFile("ffmpeg", kFfmpeg);
    expectEngineFile("yt-dlp", kYtdlp);
}

TEST_F(ExtractTest, UsesOnlyTheLastElementOfAnEntryName) {
    Status s = extractEngineFrom(makeZip({{"bin/ffmpeg", kFfmpeg, true}, {"tools\\yt-dlp", kYtdlp, true}}), dir_);
    ASSERT_TRUE(s) << s.error().text;
    expectEngineFile("ffmpeg", kFfmpeg);
    expectEngineFile("yt-dlp", kYtdlp);
    EXPECT_FALSE(exists(inDir("bin")));
}

TEST_F(ExtractTest, ReplacesOutdatedFilesAndLeavesTheRest) {
    // A folder without a stamp (a first start, or one by a release that kept
    // none): whatever is there is compared with the archive. A file of other
    // content is replaced, the same content and a folder are left; a link to
    // nowhere fails its status query, so it counts as absent.
    struct Case {
        const char* what;
        std::function<void(const std::string& p)> make;  // makes "ffmpeg" in the folder
        bool kept;
    };
    const std::vector<Case> cases = {
        {"older file", [](const std::string& p) { write(p, "ffmpeg of another version"); }, false},
        {"empty file", [](const std::string& p) { write(p, ""); }, false},
        {"same size, other content", [](const std::string& p) { write(p, content("ffmpeg!", kFfmpeg.size())); },
         false},
        {"same content", [](const std::string& p) { write(p, kFfmpeg); }, true},
        {"folder", [](const std::string& p) { fs::create_directory(fsPath(p)); }, true},
#ifndef _WIN32
        {"dangling link", [](const std::string& p) { fs::create_symlink("nowhere", fsPath(p)); }, false},
#endif
        {"nothing", [](const std::string&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fsPath(dir_));
        fs::create_directories(fsPath(dir_));
        c.make(inDir("ffmpeg"));
        const bool wasFolder = fs::is_directory(fsPath(inDir("ffmpeg")));
        if (c.kept) age(inDir("ffmpeg"));
        const auto when = c.kept ? mtime(inDir("ffmpeg")) : fs::file_time_type{};

        Status s = extractEngineFrom(engineZip(), dir_);
        ASSERT_TRUE(s) << s.error().text;
        expectEngineFile("yt-dlp", kYtdlp);  // the missing one is written either way
        if (c.kept) {
            EXPECT_EQ(fs::is_directory(fsPath(inDir("ffmpeg"))), wasFolder);
            if (!wasFolder) {
                EXPECT_TRUE(read(inDir("ffmpeg")) == kFfmpeg);
            }
            EXPECT_EQ(mtime(inDir("ffmpeg")), when) << "rewritten";
            EXPECT_FALSE(exists(inDir("ffmpeg.part")));
        } else {
            expectEngineFile("ffmpeg", kFfmpeg);
        }
        // Everything is in place: the stamp names this archive.
        EXPECT_EQ(read(inDir(".archive-stamp")), archiveStamp(engineZip()).value());
    }
}

TEST_F(ExtractTest, AWarmStartOpensNothing) {
    // The archive is damaged: had an entry been opened, the copy would fail.
    // Its stamp is in the folder, so its files count as extracted whatever
    // they hold.
    const std::string damaged = makeZip({{"ffmpeg", kFfmpeg, true, true}, {"yt-dlp", kYtdlp, false, true}});
    write(inDir("ffmpeg"), "ffmpeg as it was");
    write(inDir("yt-dlp"), "yt-dlp that updated itself");
    write(inDir(".archive-stamp"), archiveStamp(damaged).value());
    age(inDir("ffmpeg"));
    age(inDir("yt-dlp"));
    const auto t1 = mtime(inDir("ffmpeg")), t2 = mtime(inDir("yt-dlp"));

    Status s = extractEngineFrom(damaged, dir_);
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(read(inDir("ffmpeg")), "ffmpeg as it was");
    EXPECT_EQ(read(inDir("yt-dlp")), "yt-dlp that updated itself");
    EXPECT_EQ(mtime(inDir("ffmpeg")), t1);
    EXPECT_EQ(mtime(inDir("yt-dlp")), t2);
    // Not even the lock file: a warm start costs a small read and the status
    // queries only.
    EXPECT_EQ(listing(), (std::vector<std::string>{".archive-stamp", "ffmpeg", "yt-dlp"}));
}

// In place means what the extraction would leave alone: this archive's
// stamp and every entry present; anything else needs the extraction.
TEST_F(ExtractTest, InPlaceOnlyWithThisArchivesStampAndEveryEntry) {
    const std::string zip = makeZip({{"ffmpeg", kFfmpeg, true}, {"yt-dlp", kYtdlp, false}});
    EXPECT_FALSE(engineInPlaceFrom(zip, dir_)) << "empty folder";
    ASSERT_TRUE(extractEngineFrom(zip, dir_));
    EXPECT_TRUE(engineInPlaceFrom(zip, dir_));
    const std::string other = makeZip({{"ffmpeg", "another ffmpeg", true}, {"yt-dlp", kYtdlp, false}});
    EXPECT_FALSE(engineInPlaceFrom(other, dir_)) << "another archive";
    std::filesystem::remove(inDir("yt-dlp"));
    EXPECT_FALSE(engineInPlaceFrom(zip, dir_)) << "an entry gone";
    ASSERT_TRUE(extractEngineFrom(zip, dir_));
    std::filesystem::remove(inDir(".archive-stamp"));
    EXPECT_FALSE(engineInPlaceFrom(zip, dir_)) << "no stamp";
    EXPECT_FALSE(engineInPlaceFrom("not a zip", dir_)) << "unreadable archive";
}

// An archive of the given programs and yt-dlp version (in its recipe).
std::string releaseZip(const std::string& ffmpeg, const std::string& ytdlp, const std::string& ytdlpVersion) {
    return makeZip({{"ffmpeg", ffmpeg, true},
                    {"yt-dlp", ytdlp, true},
                    {"engine.json", "{\"ffmpeg\":\"x\",\"yt-dlp\":\"" + ytdlpVersion + "\"}\n", false}});
}

TEST_F(ExtractTest, ANewReleaseUpgradesItsFilesButNeverDowngradesYtdlp) {
    const std::string ffmpeg1 = content("ffmpeg one", 200 * 1024), ffmpeg2 = content("ffmpeg two", 210 * 1024);
    ASSERT_TRUE(extractEngineFrom(releaseZip(ffmpeg1, "yt-dlp of 2024.01.01", "2024.01.01"), dir_));
    EXPECT_EQ(read(inDir(".ytdlp-version")), "2024.01.01\n");

    // Each case starts from that first release, with yt-dlp and its record
    // as the case leaves them, and then starts a newer release.
    struct Case {
        const char* what;
        const char* installed;       // yt-dlp's content now; nullptr: as extracted
        const char* record;          // the record now; nullptr: none
        const char* archiveVersion;  // the new release's yt-dlp version
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"updated itself past the release", "yt-dlp of 2025.03.01", "2025.03.01", "2024.06.01", false},
        {"the same version (bytecode of another Python)", "recompiled", "2024.06.01", "2024.06.01", false},
        {"a build of the same day", nullptr, "2024.06.01", "2024.06.01.1", true},
        {"older than the release", nullptr, "2024.01.01", "2024.06.01", true},
        {"older, with leading zeros dropped", nullptr, "2024.1.1", "2024.06.01", true},
        {"no record, another file", "yt-dlp of unknown date", nullptr, "2024.06.01", false},
        {"a record that is no version", "mystery", "nightly", "2030.01.01", false},
        {"a release that does not say", "yt-dlp of 2020.01.01", "2020.01.01", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fsPath(dir_));
        fs::create_directories(fsPath(dir_));
        ASSERT_TRUE(extractEngineFrom(releaseZip(ffmpeg1, "yt-dlp of 2024.01.01", "2024.01.01"), dir_));
        if (c.installed) write(inDir("yt-dlp"), c.installed);
        (void)removeFile(inDir(".ytdlp-version"));
        if (c.record) write(inDir(".ytdlp-version"), std::string(c.record) + "\n");
        const std::string before = read(inDir("yt-dlp"));
        age(inDir("yt-dlp"));
        const auto when = mtime(inDir("yt-dlp"));

        const std::string next = releaseZip(ffmpeg2, "yt-dlp of the new release", c.archiveVersion);
        Status s = extractEngineFrom(next, dir_);
        ASSERT_TRUE(s) << s.error().text;
        expectEngineFile("ffmpeg", ffmpeg2);  // a different CRC: always the new one
        if (c.replaced) {
            expectEngineFile("yt-dlp", "yt-dlp of the new release");
            EXPECT_EQ(read(inDir(".ytdlp-version")), std::string(c.archiveVersion) + "\n");
        } else {
            EXPECT_EQ(read(inDir("yt-dlp")), before);
            EXPECT_EQ(mtime(inDir("yt-dlp")), when) << "rewritten";
            EXPECT_EQ(exists(inDir(".ytdlp-version")), c.record != nullptr);
        }
        EXPECT_EQ(read(inDir(".archive-stamp")), archiveStamp(next).value());
        EXPECT_FALSE(exists(inDir("yt-dlp.part")));
    }
}

TEST_F(ExtractTest, AYtdlpWithoutRecordGetsOneWhenItIsTheArchivesOwn) {
    // A folder from a release that kept no record, holding exactly this
    // archive's yt-dlp: its version is known after all.
    const std::string zip = releaseZip(kFfmpeg, kYtdlp, "2024.02.03");
    write(inDir("yt-dlp"), kYtdlp);
    ASSERT_TRUE(extractEngineFrom(zip, dir_));
    EXPECT_EQ(read(inDir(".ytdlp-version")), "2024.02.03\n");
}

TEST_F(ExtractTest, AnOutdatedFileThatCannotBeReplacedStaysAndIsTriedAgain) {
    // Works as root too: nothing can be written where a folder stands.
    write(inDir("ffmpeg"), "ffmpeg of an older release");
    fs::create_directory(fsPath(inDir("ffmpeg.part")));
    Status s = extractEngineFrom(engineZip(), dir_);
    ASSERT_TRUE(s) << s.error().text;  // the old ffmpeg still runs: start-up goes on
    EXPECT_EQ(read(inDir("ffmpeg")), "ffmpeg of an older release");
    expectEngineFile("yt-dlp", kYtdlp);
    EXPECT_FALSE(exists(inDir(".archive-stamp"))) << "stamped while a file is outdated";

    fs::remove(fsPath(inDir("ffmpeg.part")));
    ASSERT_TRUE(extractEngineFrom(engineZip(), dir_));
    expectEngineFile("ffmpeg", kFfmpeg);
    EXPECT_EQ(read(inDir(".archive-stamp")), archiveStamp(engineZip()).value());
}

TEST_F(ExtractTest, AFileGoneFromAStampedFolderIsWrittenAgain) {
    ASSERT_TRUE(extractEngineFrom(engineZip(), dir_));
    fs::remove(fsPath(inDir("ffmpeg")));
    write(inDir("yt-dlp"), "yt-dlp that updated itself");
    ASSERT_TRUE(extractEngineFrom(engineZip(), dir_));
    expectEngineFile("ffmpeg", kFfmpeg);
    // No recipe, so no version to compare: the present yt-dlp stays.
    EXPECT_EQ(read(inDir("yt-dlp")), "yt-dlp that updated itself");
}

TEST_F(ExtractTest, OverwritesAStalePartFile) {
    // Longer than the entry, so that a missing truncation leaves a tail; and
    // without execute permission, which the finished file must have anyway.
    const std::string stale = content("half-written", kFfmpeg.size() + 4096);
    write(inDir("ffmpeg.part"), stale);
    fs::permissions(fsPath(inDir("ffmpeg.part")), fs::perms::owner_read | fs::perms::owner_write);

    Status s = extractEngineFrom(engineZip(), dir_);
    ASSERT_TRUE(s) << s.error().text;
    expectEngineFile("ffmpeg", kFfmpeg);
    expectEngineFile("yt-dlp", kYtdlp);
}

TEST_F(ExtractTest, ADamagedEntryEndsTheWalk) {
    const std::string zip = makeZip({
        {"first", "good one", true},
        {"second", content("second", 70000), true, /*badCrc=*/true},
        {"third", "never reached", false},
    });
    Status s = extractEngineFrom(zip, dir_);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text.find("second"), std::string::npos) << s.error().text;
    EXPECT_NE(s.error().text.find("CRC-32"), std::string::npos) << s.error().text;
    EXPECT_EQ(read(inDir("first")), "good one");  // finished before the error: stays
    EXPECT_FALSE(exists(inDir("second")));
    // The whole (bad) content went into the temporary file, which stays.
    EXPECT_EQ(read(inDir("second.part")), content("second", 70000));
    EXPECT_FALSE(exists(inDir("third")));
    EXPECT_FALSE(exists(inDir("third.part")));
}

TEST_F(ExtractTest, AnEntryThatCannotBeOpenedLeavesNoPartFile) {
    Status s = extractEngineFrom(
        makeZip({{"ffmpeg", kFfmpeg, true, false, /*badLocalSig=*/true}, {"yt-dlp", kYtdlp, false}}), dir_);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text.find("ffmpeg: bad local header"), std::string::npos) << s.error().text;
    EXPECT_FALSE(exists(inDir("ffmpeg.part")));
    EXPECT_FALSE(exists(inDir("yt-dlp")));
}

TEST_F(ExtractTest, ADamagedArchiveIsAnErrorAndWritesNothing) {
    const std::string good = engineZip();
    for (const std::string& bad : {std::string(), good.substr(0, good.size() - 1), std::string(100, 'z')}) {
        Status s = extractEngineFrom(bad, dir_);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text.rfind("zip: ", 0), 0u) << s.error().text;
        EXPECT_TRUE(listing().empty());
    }
}

TEST_F(ExtractTest, AFolderThatCannotBeWrittenGivesThePartFileError) {
    // Works as root too: nothing can be made below a regular file.
    write(path("file"), "not a folder");
    struct Case {
        const char* what;
        std::string dir;
        bool needsNonRoot;
    };
    const std::vector<Case> cases = {
        {"below a file", joinPath({path("file"), "engine"}), false},
        {"missing", path("no-such-folder"), false},
        {"read-only", dir_, true},  // root writes regardless of modes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsNonRoot && runningAsRoot()) continue;
        if (c.dir == dir_) fs::permissions(fsPath(dir_), fs::perms::owner_read | fs::perms::owner_exec);
        Status s = extractEngineFrom(engineZip(), c.dir);
        ASSERT_FALSE(s);
        // The platform's text for the first ".part" file, as start-up shows it.
        const std::string prefix = "open " + joinPath({c.dir, "ffmpeg.part"}) + ": ";
        EXPECT_EQ(s.error().text.rfind(prefix, 0), 0u) << s.error().text;
        EXPECT_GT(s.error().text.size(), prefix.size());
    }
}

#ifdef __linux__
// The inode of path, as /proc/locks shows it ("major:minor:inode").
std::string inodeTag(const std::string& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "?";
    return ":" + std::to_string(st.st_ino) + " ";
}

// True when some process or thread waits for a flock on the file.
bool someoneWaitsFor(const std::string& tag) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(tag) != std::string::npos) return true;
    return false;
}

TEST_F(ExtractTest, ASecondExtractionWaitsAndThenFindsTheWorkDone) {
    // Play the first process: hold the lock while the second one starts.
    auto held = FileLock::acquire(inDir(".extract.lock"));
    ASSERT_TRUE(held) << held.error().text;
    std::optional<FileLock> lock(std::move(held.value()));
    const std::string tag = inodeTag(inDir(".extract.lock"));

    std::atomic<bool> finished{false};
    Status second;
    std::thread t([&] {
        second = extractEngineFrom(engineZip(), dir_);
        finished = true;
    });
    // Until the second one queues behind the lock (or wrongly goes ahead).
    // The bound only keeps a broken /proc/locks from hanging the run.
    bool queued = false;
    for (int i = 0; i < 30000 && !finished && !queued; ++i) {
        queued = someoneWaitsFor(tag);
        if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(queued) << (finished ? "went ahead without waiting for the lock" : "no waiter in /proc/locks");

    // The first process finishes its files and stamps them, then lets go.
    ASSERT_TRUE(writeFileAtomic(inDir("ffmpeg"), "first process's ffmpeg", 0755));
    ASSERT_TRUE(writeFileAtomic(inDir("yt-dlp"), "first process's yt-dlp", 0755));
    ASSERT_TRUE(writeFileAtomic(inDir(".archive-stamp"), archiveStamp(engineZip()).value(), 0644));
    lock.reset();
    t.join();

    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(read(inDir("ffmpeg")), "first process's ffmpeg");
    EXPECT_EQ(read(inDir("yt-dlp")), "first process's yt-dlp");
    EXPECT_FALSE(exists(inDir("ffmpeg.part")));
    EXPECT_FALSE(exists(inDir("yt-dlp.part")));
}
#endif

}  // namespace
}  // namespace dv
