/*
 * Feeds lines to ProgressParser one at a time and checks the Event each returns. The Event is None
 * for ignored lines, Progress with a percent, speed and eta for a "DVP|" line, or Merging at 99
 * for a post-processing line. The kind given to the constructor sets how many files a download is
 * expected to span. State carries between lines, and a drop in downloaded bytes starts a new file.
 * finalPath and finalPathFromFile keep the path from the last "DVF|" line.
 */
#include "engine/progress.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace dv {
namespace {

using Type = ProgressParser::Event::Type;

// One line to feed and the event it should give; percent, speed and eta are checked only when the
// type is not None.
struct Step {
    std::string line;
    Type type;
    double percent = 0;
    std::string speed = "", eta = "";
};

// A parser kind with its lines, fed in order to one parser, so each expected percent depends on
// the lines before it.
struct RunCase {
    const char* name;
    std::string kind;
    std::vector<Step> steps;
};

// Percent is (finished files + bytes/total) over the expected file count, held at 99; a video
// expects two files. So 500/1000 gives 0.5/2 = 25, and bytes falling to 500 start file two, giving
// (1 + 0.5)/2 = 75. An extra file raises the count: file three at 1/4 gives (2 + 0.25)/3 = 75. The
// third field stands in for a total that is NA, not finite, or 0, but not for a negative one. A
// seventh field naming a subtitle extension makes the line count for nothing.
TEST(ProgressParser, Runs) {
    const RunCase cases[] = {
        {"video in two files: each file is half",
         "video",
         {{"DVP|500|1000|NA|1.00MiB/s|00:01", Type::Progress, 25, "1.00MiB/s", "00:01"},
          {"DVP|1000|1000|NA|1.00MiB/s|00:00", Type::Progress, 50, "1.00MiB/s", "00:00"},
          {"DVP|500|1000|NA|x|y", Type::Progress, 75, "x", "y"},
          {"DVP|1000|1000|NA|x|y", Type::Progress, 99, "x", "y"}}},
        {"a third file of a video counts in thirds",
         "video",
         {{"DVP|10|10|NA||", Type::Progress, 50},
          {"DVP|0|10|NA||", Type::Progress, 50},
          {"DVP|0|10|NA||", Type::Progress, 50},  // equal bytes: still the same file
          {"DVP|5|10|NA||", Type::Progress, 75},
          {"DVP|1|4|NA||", Type::Progress, 100.0 * (2 + 0.25) / 3}}},
        {"audio: the current file alone",
         "audio",
         {{"DVP|900|1000|NA||", Type::Progress, 90},
          {"DVP|500|1000|NA||", Type::Progress, 50},
          {"DVP|100|1000|NA||", Type::Progress, 10}}},
        {"other kinds expect one file",
         "",
         {{"DVP|500|1000|NA||", Type::Progress, 50}, {"DVP|500|1000|NA||", Type::Progress, 50},
          {"DVP|100|1000|NA||", Type::Progress, 55}}},
        {"estimate when the total is no number",
         "audio",
         {{"DVP|500|NA|2000|  2.5KiB/s |  00:10  ", Type::Progress, 25, "2.5KiB/s", "00:10"}}},
        {"estimate when the total is 0", "audio", {{"DVP|500|0|1000||", Type::Progress, 50}}},
        {"zero totals", "audio", {{"DVP|500|0|0||", Type::Progress, 0}}},
        {"no-number totals", "audio", {{"DVP|500|NA|NA||", Type::Progress, 0}}},
        {"no-number bytes", "audio", {{"DVP|NA|1000|NA||", Type::Progress, 0}}},
        {"a negative total is no 0: the estimate is not used", "audio", {{"DVP|500|-1000|1000||", Type::Progress, 0}}},
        {"bytes over the total are held at 99", "audio", {{"DVP|1500|1000|NA||", Type::Progress, 99}}},
        {"nan and inf are no numbers",
         "audio",
         {{"DVP|nan|1000|NA||", Type::Progress, 0},
          {"DVP|500|inf|1000||", Type::Progress, 50},
          {"DVP|500|NaN|infinity||", Type::Progress, 0}}},
        {"numbers in other spellings",
         "audio",
         {{"DVP|5e2|1000.0|NA||", Type::Progress, 50}, {"DVP|+250|1000|NA||", Type::Progress, 25},
          {"DVP| 250|1000|NA||", Type::Progress, 0}, {"DVP|0x10|1000|NA||", Type::Progress, 0}}},
        {"fields beyond the sixth are ignored",
         "audio",
         {{"DVP|500|1000|NA|s|e|extra|more", Type::Progress, 50, "s", "e"}}},
        {"fewer than 6 fields leave the previous bytes untouched",
         "video",
         {{"DVP|800|1000|NA||", Type::Progress, 40},
          {"DVP|950|1000|NA|s", Type::None},  // would make 900 look like a new file if it were used
          {"DVP|900|1000|NA||", Type::Progress, 45}}},
        {"post-processing, then progress again",
         "video",
         {{"DVP|1000|1000|NA|s|e", Type::Progress, 50, "s", "e"},
          {"[Merger] Merging formats into \"/d/x.mp4\"", Type::Merging, 99},
          {"DVP|500|1000|NA|s2|e2", Type::Progress, 75, "s2", "e2"},
          {"  [ExtractAudio] Destination: /d/x.m4a\r", Type::Merging, 99},
          {"[VideoRemuxer] Remuxing", Type::Merging, 99}}},
        {"a subtitle file before the video is no file of the count",
         "video",
         {{"DVP|57|114|NA|s|e|vtt", Type::None},
          {"DVP|114|114|NA|s|e|vtt", Type::None},
          {"DVP|100|1000|NA|s|e|mp4", Type::Progress, 5, "s", "e"},
          {"DVP|1000|1000|NA|s|e|mp4", Type::Progress, 50, "s", "e"},
          {"DVP|10|1000|NA|s|e|m4a", Type::Progress, 50.5, "s", "e"},
          {"DVP|20|30|NA|s|e|srt", Type::None},
          {"[EmbedSubtitle] Embedding subtitles in \"/d/dv00001.mp4\"", Type::Merging, 99}}},
        {"a video the site serves as one file runs to the end of that file",
         "video",
         {{"[info] abc: Downloading 1 format(s): 18", Type::None},
          {"DVP|500|1000|NA||", Type::Progress, 50},
          {"DVP|1000|1000|NA||", Type::Progress, 99}}},
        {"the engine's count of formats: two, three",
         "video",
         {{"[info] x-y: Downloading 1 format(s): 137+140", Type::None},
          {"DVP|1000|1000|NA||", Type::Progress, 50}}},
        {"three formats are thirds",
         "video",
         {{"[info] x: Downloading 1 format(s): 1+2+3", Type::None},
          {"DVP|1000|1000|NA||", Type::Progress, 100.0 / 3}}},
        {"an [info] line of another shape changes nothing",
         "video",
         {{"[info] x: Downloading subtitles: ar", Type::None},
          {"[info] x: Downloading 1 format(s): a b", Type::None},
          {"DVP|500|1000|NA||", Type::Progress, 25}}},
        {"lines the protocol does not know",
         "video",
         {{"[download] Destination: x.mp4", Type::None},
          {"dvp|1|2|3|4|5", Type::None},
          {"[merger] x", Type::None},
          {"x DVP|1|2|3|4|5", Type::None},
          {"", Type::None},
          {"DVF|/d/x.mp4", Type::None}}},
    };
    for (const auto& c : cases) {
        // Uses a fresh parser per case, so no file count leaks from one case into the next.
        ProgressParser p(c.kind);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            auto ev = p.feed(s.line);
            EXPECT_EQ(ev.type, s.type) << c.name << ", line " << i;
            if (ev.type == Type::None) continue;
            // EXPECT_DOUBLE_EQ allows for rounding in expected values such as 100 × 2.25 / 3.
            EXPECT_DOUBLE_EQ(ev.percent, s.percent) << c.name << ", line " << i;
            EXPECT_EQ(ev.speed, s.speed) << c.name << ", line " << i;
            EXPECT_EQ(ev.eta, s.eta) << c.name << ", line " << i;
        }
    }
}

// Whitespace and a carriage return around the path are stripped, but spaces and "%" inside it
// stay. A later line replaces an earlier one, and an empty "DVF|" resets the path to empty.
TEST(ProgressParser, FinalPath) {
    ProgressParser p("video");
    EXPECT_EQ(p.finalPath(), "");
    p.feed("DVF|/d/first.webm");
    p.feed("  DVF|/d/مقطع 100%.mp4 \r");
    EXPECT_EQ(p.finalPath(), "/d/مقطع 100%.mp4");
    p.feed("DVF|");
    EXPECT_EQ(p.finalPath(), "");
}

// The text is split at LF or CRLF, and the last "DVF|" line decides, even an empty one. Other
// lines are skipped, and a last line without a line end still counts.
TEST(FinalPathFromFile, LastLineWins) {
    const struct {
        std::string text, want;
    } cases[] = {
        {"", ""},
        {"DVF|/d/a.mp4\n", "/d/a.mp4"},
        {"DVF|/d/a.mp4\nDVF|/d/b.mp4\n", "/d/b.mp4"},
        {"DVF|C:\\d\\فيديو.mp4\r\n", "C:\\d\\فيديو.mp4"},
        {"DVF|/d/no line end", "/d/no line end"},
        {"DVF|/d/a.mp4\nsomething else\n\n", "/d/a.mp4"},
        {"DVF|/d/a.mp4\nDVF|\n", ""},
        {"garbage\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(finalPathFromFile(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

// Extreme numbers must never make the percent infinite: the job's JSON
// would carry null.
TEST(ProgressParser, OverflowingQuotientStaysFinite) {
    ProgressParser p("video");
    // -1e308 divided by 1e-308 lies far outside the range of a double, so the plain quotient would
    // be infinite.
    auto ev = p.feed("DVP|-1e308|1e-308|NA|a|b");
    ASSERT_EQ(ev.type, ProgressParser::Event::Progress);
    EXPECT_TRUE(std::isfinite(ev.percent));
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

// yt-dlp's words for "no figure yet" never reach the page as text.
TEST(ProgressParser, NoFigureShowsAsNothing) {
    const struct {
        const char* speed;
        const char* eta;
        const char* wantSpeed;
        const char* wantEta;
    } cases[] = {
        {"NA", "NA", "", ""},                       // a field the template has no value for
        {" Unknown B/s", "Unknown", "", ""},        // before the first estimate
        {"unknown b/s", "  Unknown ", "", ""},
        {"N/A", "--:--:--", "", ""},                // more than 99 hours left
        {"  1.50MiB/s", "   00:12", "1.50MiB/s", "00:12"},
        {"512.00KiB/s", "01:02:03", "512.00KiB/s", "01:02:03"},
        {"NAN", "x Unknown", "NAN", "x Unknown"},   // only the exact words, and "Unknown..." at the start
    };
    for (const auto& c : cases) {
        ProgressParser p("audio");
        // 10 of 100 bytes always yields a Progress event, so only the speed and eta fields vary
        // between cases.
        auto ev = p.feed(std::string("DVP|10|100|NA|") + c.speed + "|" + c.eta);
        ASSERT_EQ(ev.type, ProgressParser::Event::Progress) << c.speed;
        EXPECT_EQ(ev.speed, c.wantSpeed) << c.speed;
        EXPECT_EQ(ev.eta, c.wantEta) << c.eta;
    }
}

}  // namespace
}  // namespace dv
