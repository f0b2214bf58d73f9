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

jobRecord finished(const std::string& id, JobState state, std::int64_t created) {
    jobRecord r;
    r.ID = id;
    r.Info = {"عنوان " + id, "https://example.invalid/t.jpg", "video", "720", created};
    r.Status.State = state;
    r.Status.Percent = state == JobState::Done ? 100 : 0;
    if (state == JobState::Done) {
        r.Status.File = "/d/" + id + ".mp4";
        r.Status.Size = 1234;
    }
    if (state == JobState::Error) r.Status.Error = "حصلت مشكلة";
    return r;
}

TEST(HistoryFile, RoundTripKeepsEveryFieldAndTheOrder) {
    std::vector<jobRecord> in = {finished("a1", JobState::Done, 30), finished("b2", JobState::Error, 20),
                                 finished("c3", JobState::Canceled, 10)};
    auto out = decodeHistory(encodeHistory(in));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 3u);
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ((*out)[i].ID, in[i].ID);
        EXPECT_EQ((*out)[i].Info.Title, in[i].Info.Title);
        EXPECT_EQ((*out)[i].Info.Thumbnail, in[i].Info.Thumbnail);
        EXPECT_EQ((*out)[i].Info.Created, in[i].Info.Created);
        EXPECT_EQ((*out)[i].Status.State, in[i].Status.State);
        EXPECT_EQ((*out)[i].Status.File, in[i].Status.File);
        EXPECT_EQ((*out)[i].Status.Size, in[i].Status.Size);
        EXPECT_EQ((*out)[i].Status.Error, in[i].Status.Error);
        EXPECT_DOUBLE_EQ((*out)[i].Status.Percent, in[i].Status.Percent);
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
        // A job in a running state cannot be running any more; no id, no entry.
        {"{\"jobs\":[{\"id\":\"x\",\"state\":\"downloading\"},{\"state\":\"done\"},{\"id\":\"y\",\"state\":\"done\"}]}",
         true, 1},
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
    EXPECT_EQ(list.front().ID, "j" + std::to_string(historyCap + 4));
    EXPECT_EQ(list.back().ID, "j5");  // the five oldest were dropped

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
