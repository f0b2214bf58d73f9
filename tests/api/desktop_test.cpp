// «افتح الملف» / «افتح مكانه»: which jobs' files the reveal handler will
// open. The files here do not exist, so an accepted job answers that its
// file moved and no opener ever runs.
#include "api/desktop.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/jobs.h"
#include "platform/json.h"
#include "platform/messages.h"

namespace dv {
namespace {

TEST(RevealHandler, FinishedJobsAndKeptDownloadsOfCancelledOnes) {
    const struct {
        const char* id;
        JobState state;
        bool kept;
        const char* file;
        bool accepted;
    } cases[] = {
        {"done", JobState::Done, false, "/nowhere/done.mp4", true},
        // Cancelled during its compression: the download itself was kept.
        {"kept", JobState::Canceled, true, "/nowhere/kept.mp4", true},
        {"cancelled", JobState::Canceled, false, "/nowhere/cancelled.mp4", false},
        {"failed", JobState::Error, false, "/nowhere/failed.mp4", false},
        {"interrupted", JobState::Interrupted, false, "/nowhere/interrupted.mp4", false},
        // Never anything but a media file, whatever the history says.
        {"script", JobState::Done, false, "/nowhere/run.sh", false},
        {"keptScript", JobState::Canceled, true, "/nowhere/run.desktop", false},
    };
    JobRegistry registry;
    std::int64_t created = 1;
    for (const auto& c : cases) {
        JobRecord r;
        r.id = c.id;
        r.info = {"عنوان", "", "video", "720", created++};
        r.status.state = c.state;
        r.status.kept = c.kept;
        r.status.file = c.file;
        registry.remember(r);
    }
    const Handler reveal = revealHandler(registry);
    for (const auto& c : cases) {
        for (const char* mode : {"", "file"}) {
            Request req;
            req.rawQuery = std::string("id=") + c.id + "&mode=" + mode;
            Reply rep;
            reveal(req, rep);
            if (c.accepted) {
                ASSERT_EQ(rep.status, 200) << c.id << " " << mode;
                auto doc = parseJson(rep.body);
                ASSERT_TRUE(doc) << rep.body;
                EXPECT_EQ((*doc)["error"], std::string(msg::fileMoved)) << c.id << " " << mode;
            } else {
                EXPECT_EQ(rep.status, 404) << c.id << " " << mode << ": " << rep.body;
            }
        }
    }
    Reply unknown;
    Request req;
    req.rawQuery = "id=nosuchjob";
    reveal(req, unknown);
    EXPECT_EQ(unknown.status, 404);
}

}  // namespace
}  // namespace dv
