#include "engine/history.h"
#include "engine/jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "platform/files.h"

namespace dv {
namespace {

namespace fs = std::filesystem;

JobRecord finished(const std::string& id, JobState state, std::int64_t created) {
    JobRecord r;
    r.id = id;
    r.info = {"عنوان " + id, "https://example.invalid/t.jpg", "video", "720", created};
    r.status.state = state;
    r.status.percent = state == JobState::Done ? 100 : 0;
    if (state == JobState::Done) {
        r.status.file = "/d/" + id + ".mp4";
        r.status.size = 1234;
    }
    if (state == JobState::Error) r.status.error = "حصلت مشكلة";
    return r;
}

TEST(HistoryFile, RoundTripKeepsEveryFieldAndTheOrder) {
    std::vector<JobRecord> in = {finished("a1", JobState::Done, 30), finished("b2", JobState::Error, 20),
                                 finished("c3", JobState::Canceled, 10)};
    auto out = decodeHistory(encodeHistory(in));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 3u);
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ((*out)[i].id, in[i].id);
        EXPECT_EQ((*out)[i].info.title, in[i].info.title);
        EXPECT_EQ((*out)[i].info.thumbnail, in[i].info.thumbnail);
        EXPECT_EQ((*out)[i].info.created, in[i].info.created);
        EXPECT_EQ((*out)[i].status.state, in[i].status.state);
        EXPECT_EQ((*out)[i].status.file, in[i].status.file);
        EXPECT_EQ((*out)[i].status.size, in[i].status.size);
        EXPECT_EQ((*out)[i].status.error, in[i].status.error);
        EXPECT_DOUBLE_EQ((*out)[i].status.percent, in[i].status.percent);
    }
}

// A compressed copy is known by the size of the file it was made from: the
// page marks it «نسخة مضغوطة» and writes "before → after", after a restart too.
TEST(HistoryFile, ACompressedCopyKeepsItsOriginalSize) {
    JobRecord copy = finished("k1", JobState::Done, 40);
    copy.info.originalSize = 22'000'000;
    copy.status.size = 7'000'000;
    const std::string text = encodeHistory(std::vector<JobRecord>{copy, finished("p2", JobState::Done, 30)});
    EXPECT_NE(text.find("\"originalSize\":22000000"), std::string::npos) << text;
    auto out = decodeHistory(text);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].info.originalSize, 22'000'000);
    EXPECT_EQ((*out)[0].status.size, 7'000'000);
    EXPECT_EQ((*out)[1].info.originalSize, 0) << "a plain download is no compressed copy";

    // Written by hand or by an older program: missing or negative means none.
    const struct {
        const char* text;
        std::int64_t originalSize;
    } cases[] = {
        {R"({"jobs":[{"id":"x","state":"done"}]})", 0},
        {R"({"jobs":[{"id":"x","state":"done","originalSize":-5}]})", 0},
        {R"({"jobs":[{"id":"x","state":"done","originalSize":1024}]})", 1024},
    };
    for (const auto& c : cases) {
        auto got = decodeHistory(c.text);
        ASSERT_TRUE(got && got->size() == 1) << c.text;
        EXPECT_EQ(got->front().info.originalSize, c.originalSize) << c.text;
    }
}

TEST(HistoryFile, WhatIsNotAHistory) {
    const struct {
        const char* text;
        bool decodes;
        size_t entries;
    } cases[] = {
        {"", false, 0},
        {"[]", false, 0},
        {"{\"jobs\":{}}", false, 0},
        {"{\"jobs\":[{\"id\":5}]}", false, 0},
        {"{\"jobs\":[{\"id\":\"x\",\"size\":1.5}]}", false, 0},
        {"{}", true, 0},
        // A job in a running state was interrupted by the program's end
        // (kept, see Journal); no id, no entry; an unknown state, no entry.
        {"{\"jobs\":[{\"id\":\"x\",\"state\":\"downloading\"},{\"state\":\"done\"},{\"id\":\"y\",\"state\":\"done\"},{\"id\":\"z\",\"state\":\"odd\"}]}",
         true, 2},
    };
    for (const auto& c : cases) {
        auto out = decodeHistory(c.text);
        ASSERT_EQ(out.has_value(), c.decodes) << c.text;
        if (out) {
            EXPECT_EQ(out->size(), c.entries) << c.text;
        }
    }
}

class HistoryStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("dv-history-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "history.json").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string path_;
};

TEST_F(HistoryStore, RemembersNewestFirstWithinTheCapAcrossOpens) {
    {
        JobRegistry h;
        h.open(path_);
        for (size_t i = 0; i < historyCap + 5; ++i)
            h.remember(finished("j" + std::to_string(i), JobState::Done, static_cast<std::int64_t>(i)));
    }
    JobRegistry again;
    again.open(path_);
    auto list = again.records();
    ASSERT_EQ(list.size(), historyCap);
    EXPECT_EQ(list.front().id, "j" + std::to_string(historyCap + 4));
    EXPECT_EQ(list.back().id, "j5");  // the five oldest were dropped

    EXPECT_TRUE(again.forget("j10"));
    EXPECT_FALSE(again.forget("j10"));
    JobRegistry third;
    third.open(path_);
    EXPECT_FALSE(third.findRecord("j10"));
    EXPECT_TRUE(third.findRecord("j11"));
    third.forgetAll();
    JobRegistry fourth;
    fourth.open(path_);
    EXPECT_TRUE(fourth.records().empty());
}

TEST_F(HistoryStore, ABrokenFileIsSetAsideNotFatal) {
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"garbage", "not json {"},
        {"huge", std::string(historyFileCap + 1, ' ')},
    };
    for (const auto& c : cases) {
        fs::remove(path_ + ".bad");
        std::ofstream(path_, std::ios::binary) << c.content;
        JobRegistry h;
        h.open(path_);
        EXPECT_TRUE(h.records().empty()) << c.name;
        EXPECT_FALSE(fs::exists(path_)) << c.name;
        EXPECT_TRUE(fs::exists(path_ + ".bad")) << c.name;
        h.remember(finished("n1", JobState::Done, 1));
        JobRegistry again;
        again.open(path_);
        EXPECT_EQ(again.records().size(), 1u) << c.name;
        fs::remove(path_);
    }
}

TEST_F(HistoryStore, AFifoInItsPlaceDoesNotHang) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    JobRegistry h;
    h.open(path_);  // returns: a FIFO is never opened for a blocking read
    EXPECT_TRUE(h.records().empty());
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

// The journal: a job under way when the program ended is found
// "interrupted" with what it asked for; a paused one stays paused with its
// share; a file of the former form (no request) still reads; a request that
// fails the page's checks is dropped, not the whole file.
TEST(Journal, StatesAndRequestsAsTheNextStartFindsThem) {
    DlReq q;
    q.url = "https://example.invalid/watch?v=1";
    q.kind = "video";
    q.value = "720";
    q.dir = "/home/u/تنزيلات";
    q.compress = 2;
    q.title = "عنوان";
    q.item = 3;
    q.sub = "ar";
    q.autoSub = true;
    std::vector<JobRecord> in;
    for (JobState st : {JobState::Downloading, JobState::Waiting, JobState::Paused, JobState::Done}) {
        JobRecord r;
        r.id = std::string(jobStateText(st));
        r.info = {"عنوان", "", "video", "720", 5};
        r.status.state = st;
        r.status.percent = 42.5;
        r.request = std::make_shared<const DlReq>(q);
        in.push_back(r);
    }
    auto out = decodeHistory(encodeHistory(in));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 4u);
    const JobState want[] = {JobState::Interrupted, JobState::Interrupted, JobState::Paused, JobState::Done};
    const double percent[] = {42.5, 42.5, 42.5, 100};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*out)[i].status.state, want[i]) << i;
        EXPECT_DOUBLE_EQ((*out)[i].status.percent, percent[i]) << i;
        ASSERT_TRUE((*out)[i].request) << i;
        const DlReq& got = *(*out)[i].request;
        EXPECT_EQ(got.url, q.url);
        EXPECT_EQ(got.kind, q.kind);
        EXPECT_EQ(got.value, q.value);
        EXPECT_EQ(got.dir, q.dir);
        EXPECT_EQ(got.compress, q.compress);
        EXPECT_EQ(got.title, q.title);
        EXPECT_EQ(got.item, q.item);
        EXPECT_EQ(got.sub, q.sub);
        EXPECT_EQ(got.autoSub, q.autoSub);
    }

    const struct {
        const char* text;
        bool request;
        JobState state;
    } cases[] = {
        // The former form: no request, no percent.
        {R"({"jobs":[{"id":"a","state":"error","error":"x"}]})", false, JobState::Error},
        // A request the page's checks refuse (a link that is no web link).
        {R"({"jobs":[{"id":"a","state":"downloading","request":{"url":"file:///etc/passwd","kind":"video","value":"best"}}]})",
         false, JobState::Interrupted},
        {R"({"jobs":[{"id":"a","state":"paused","percent":1e9,"request":"nonsense"}]})", false, JobState::Paused},
    };
    for (const auto& c : cases) {
        auto r = decodeHistory(c.text);
        ASSERT_TRUE(r) << c.text;
        ASSERT_EQ(r->size(), 1u) << c.text;
        EXPECT_EQ((*r)[0].status.state, c.state) << c.text;
        EXPECT_EQ(bool((*r)[0].request), c.request) << c.text;
        EXPECT_LE((*r)[0].status.percent, 100) << c.text;
    }
}

// Jobs running when the program ends come back "interrupted" at the next
// open, resumable; a retry runs the request as a new job in its place.
TEST_F(HistoryStore, RunningJobsAreJournaledAndComeBackInterrupted) {
    {
        JobRegistry h;
        h.open(path_);
        JobRecord r;
        r.id = "run1";
        r.info = {"t", "", "video", "best", 9};
        r.status.state = JobState::Downloading;
        DlReq q;
        q.url = "https://example.invalid/v";
        q.kind = "video";
        q.value = "best";
        r.request = std::make_shared<const DlReq>(q);
        h.remember(r);  // as the journal holds a running job
    }
    JobRegistry again;
    again.open(path_);
    auto found = again.findRecord("run1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status.state, JobState::Interrupted);
    EXPECT_TRUE(again.keepsStaging("run1"));
    EXPECT_FALSE(again.keepsStaging("gone"));
    // Neither a pause nor a second resume applies to it.
    EXPECT_FALSE(again.pause("run1"));
    EXPECT_FALSE(again.retry("nope", [] { return std::string("aaaaaaaa"); }));
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

// A broadcast goes on while the program is away: a recording the program's
// end interrupted is found so, never resumed, and its partial file is not
// kept for a resume.
TEST(InterruptedRecording, IsNotResumedAndItsStagingGoes) {
    auto decoded = decodeHistory(
        R"({"jobs":[{"id":"rec00001","state":"recording","kind":"live","value":"record",)"
        R"("request":{"url":"https://example.invalid/live.m3u8","kind":"live","value":"record"}}]})");
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ((*decoded)[0].status.state, JobState::Interrupted);
    ASSERT_TRUE((*decoded)[0].request);

    JobRegistry jobs;
    jobs.remember((*decoded)[0]);
    JobRecord paused = finished("dl000001", JobState::Paused, 7);
    DlReq q;
    q.url = "https://example.invalid/v";
    q.kind = "video";
    q.value = "best";
    paused.request = std::make_shared<const DlReq>(q);
    jobs.remember(paused);

    EXPECT_FALSE(jobs.resume("rec00001"));
    EXPECT_FALSE(jobs.keepsStaging("rec00001"));
    EXPECT_TRUE(jobs.keepsStaging("dl000001"));  // a download's partial files stay for its resume
    // Only a running recording can be stopped.
    EXPECT_FALSE(jobs.stopRecording("rec00001"));
    EXPECT_FALSE(jobs.stopRecording("dl000001"));
    EXPECT_FALSE(jobs.stopRecording("nothere"));
}

}  // namespace
}  // namespace dv
