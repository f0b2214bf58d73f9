// The downloads list's reply: the whole list, or only what changed since a
// revision the page saw, and the full list again whenever something left it.
#include "api/jobs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json.h"

namespace dv {
namespace {

JobRecord finished(const std::string& id, std::int64_t created, double percent = 100) {
    JobRecord r;
    r.id = id;
    r.info = {"عنوان <" + id + ">", "", "video", "720", created};
    r.status.state = JobState::Done;
    r.status.percent = percent;
    r.status.file = "/nowhere/" + id + ".mp4";
    return r;
}

struct Reply {
    bool full = false;
    std::uint64_t rev = 0;
    std::vector<OrderedJson> jobs;
};

Reply read(const std::string& text) {
    auto doc = parseJson(text);
    EXPECT_TRUE(doc) << text;
    Reply r;
    if (!doc) return r;
    r.full = (*doc)["full"].get<bool>();
    r.rev = (*doc)["rev"].get<std::uint64_t>();
    for (const auto& j : (*doc)["jobs"]) r.jobs.push_back(j);
    return r;
}

TEST(JobsReply, ChangesSinceARevisionAndTheFullListWhenSomethingLeft) {
    JobRegistry registry;
    registry.remember(finished("old", 10));
    registry.remember(finished("new", 20, 250));  // an engine's odd number

    Reply all = read(jobsReply(registry, std::nullopt));
    EXPECT_TRUE(all.full);
    ASSERT_EQ(all.jobs.size(), 2u);
    EXPECT_EQ(all.jobs[0]["id"], "new");  // newest first
    EXPECT_EQ(all.jobs[1]["id"], "old");
    EXPECT_EQ(all.jobs[0]["percent"], 100);  // clamped
    EXPECT_EQ(all.jobs[0]["title"], "عنوان <new>");
    EXPECT_EQ(all.jobs[0]["missing"], true);  // no such file
    for (const char* k : {"id", "state", "percent", "speed", "eta", "file", "size", "error", "title", "thumbnail",
                          "kind", "value", "created", "missing"})
        EXPECT_TRUE(all.jobs[0].contains(k)) << k;

    // Nothing changed: nothing listed.
    Reply none = read(jobsReply(registry, all.rev));
    EXPECT_FALSE(none.full);
    EXPECT_TRUE(none.jobs.empty());
    EXPECT_EQ(none.rev, all.rev);

    // One added: only that one, and its files are not looked at.
    registry.remember(finished("third", 30));
    Reply one = read(jobsReply(registry, none.rev));
    EXPECT_FALSE(one.full);
    ASSERT_EQ(one.jobs.size(), 1u);
    EXPECT_EQ(one.jobs[0]["id"], "third");
    EXPECT_EQ(one.jobs[0]["missing"], false);
    EXPECT_GT(one.rev, none.rev);

    // One forgotten: the full list, for the page to drop what left.
    ASSERT_TRUE(registry.forget("old"));
    Reply after = read(jobsReply(registry, one.rev));
    EXPECT_TRUE(after.full);
    ASSERT_EQ(after.jobs.size(), 2u);

    // A revision this run never gave (another run's, or one from ahead).
    for (std::uint64_t odd : {std::uint64_t{0}, std::uint64_t{1}, after.rev + 1000}) {
        Reply r = read(jobsReply(registry, odd));
        EXPECT_TRUE(r.full) << odd;
        EXPECT_EQ(r.jobs.size(), 2u) << odd;
    }

    // A registry made later starts above every revision of this one.
    JobRegistry later;
    later.remember(finished("x", 1));
    Reply fresh = read(jobsReply(later, after.rev));
    EXPECT_TRUE(fresh.full);
}

TEST(JobsReply, EmptyListIsWellFormed) {
    JobRegistry registry;
    Reply r = read(jobsReply(registry, std::nullopt));
    EXPECT_TRUE(r.full);
    EXPECT_TRUE(r.jobs.empty());
}

}  // namespace
}  // namespace dv
