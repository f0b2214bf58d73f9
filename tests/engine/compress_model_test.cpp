/*
 * Tests pure helpers that turn a compression level into ffmpeg settings and arguments, name the
 * compressed output file, and read ffmpeg's text output. The level table feeds compressArgs, which
 * takes the input path, the output path from compressedPath, and a level. describesVideo and
 * describesAudio read the stream list that ffmpeg prints for an input, and parseDuration reads its
 * "Duration:" line. outTimePercent then turns each progress line into a percentage of that
 * duration. No state is shared between tests.
 */
#include "engine/compress_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dv {
namespace {

// Levels 1 to 3 are the only known ones; 0, 4 and a negative level all give no value.
TEST(CompressLevel, Table) {
    const struct {
        std::int64_t level;
        bool known;
        std::string crf, height;
    } cases[] = {
        {1, true, "26", "1080"}, {2, true, "30", "720"}, {3, true, "34", "480"},
        {0, false, "", ""},      {4, false, "", ""},     {-1, false, "", ""},
    };
    for (const auto& c : cases) {
        auto l = compressLevel(c.level);
        // ASSERT ends the test when presence differs, so the dereferences below only run when a
        // level was expected.
        ASSERT_EQ(l.has_value(), c.known) << c.level;
        if (!l) continue;
        EXPECT_EQ(l->crf, c.crf) << c.level;
        EXPECT_EQ(l->height, c.height) << c.level;
    }
}

// Only a dot after the last separator, "/" or "\", starts an extension. "my.folder" keeps its dot,
// a trailing dot is dropped, and "webm" becomes "mp4". A name like ".hidden" is all extension, so
// only the suffix is left.
TEST(CompressedPath, CutsOnlyTheFileExtension) {
    const struct {
        std::string input, want;
    } cases[] = {
        {"clip.mp4", "clip (مضغوط).mp4"},
        {"/home/u/clip.mp4", "/home/u/clip (مضغوط).mp4"},
        {"a.b.mp4", "a.b (مضغوط).mp4"},
        {"/home/u/my.folder/clip", "/home/u/my.folder/clip (مضغوط).mp4"},
        {"C:\\Users\\u\\my.folder\\clip", "C:\\Users\\u\\my.folder\\clip (مضغوط).mp4"},
        {"C:\\Users\\u\\فيديو.webm", "C:\\Users\\u\\فيديو (مضغوط).mp4"},
        {"clip", "clip (مضغوط).mp4"},
        {"clip.", "clip (مضغوط).mp4"},
        {"/d/.hidden", "/d/ (مضغوط).mp4"},
        {"", " (مضغوط).mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(compressedPath(c.input), c.want) << c.input;
}

// The video map uses a capital "V", which in ffmpeg's stream specifiers skips attached pictures.
// The "?" on the audio and subtitle maps lets inputs without those streams through.
TEST(CompressArgs, LevelTwo) {
    const std::vector<std::string> want = {
        "-y",      "-hide_banner", "-loglevel", "error",     "-i",         "/d/clip.mp4",
        "-map",    "0:V:0",        "-map",      "0:a:0?",    "-map",       "0:s?",
        "-vf",     "scale=-2:'min(720,ih)'",    "-c:v",      "libx264",    "-preset",
        "veryfast", "-crf",        "30",        "-c:a",      "aac",        "-b:a",
        "96k",     "-c:s",         "mov_text",
        "-movflags",    "+faststart", "-progress", "pipe:1",    "-nostats",
        "/d/clip (مضغوط).mp4",
    };
    auto got = compressArgs("/d/clip.mp4", "/d/clip (مضغوط).mp4", *compressLevel(2));
    EXPECT_EQ(got, want);
    // A fixed count of 32 keeps the indexes below in place: 13 is the value after "-vf" and 19 is
    // the value after "-crf".
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(compressArgs("i", "o", *compressLevel(1))[13], "scale=-2:'min(1080,ih)'");
    EXPECT_EQ(compressArgs("i", "o", *compressLevel(3))[19], "34");
}

// A "Video:" stream marked "(attached pic)" is cover art and does not count. Stream text inside a
// tag value, as in the "title :" line, is not taken as a stream either.
TEST(DescribesVideo, CoverArtIsNoVideo) {
    const struct {
        const char* text;
        bool want;
    } cases[] = {
        {"  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 1280x720\n"
         "  Stream #0:1(und): Audio: aac (LC)\n", true},
        {"  Stream #0:0(und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo\n", false},
        {"  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 192 kb/s\n"
         "  Stream #0:1: Video: mjpeg (Baseline), yuvj420p, 300x300, 90k tbr (attached pic)\n", false},
        {"    title           : Stream #0:0: Video: fake\n  Stream #0:0: Audio: aac\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(describesVideo(c.text), c.want) << c.text;
    EXPECT_TRUE(describesAudio("  Stream #0:0: Audio: mp3, 44100 Hz\n"));
    EXPECT_FALSE(describesAudio("  Stream #0:0: Video: h264\n"));
    // ffmpeg's error line for unreadable input describes no stream, so this gives false.
    EXPECT_FALSE(describesAudio("broken.mp4: Invalid data found when processing input\n"));
}

TEST(DurationProbeArgs, NamesOnlyTheInput) {
    EXPECT_EQ(durationProbeArgs("/d/x y.mp4"), (std::vector<std::string>{"-hide_banner", "-i", "/d/x y.mp4"}));
}

// A match is "Duration: " then hours, minutes and seconds, with an optional fraction. For example,
// 00:03:25.47 gives 3*60+25.47 = 205.47, and 1:02:03 gives 3600+120+3 = 3723. Lowercase
// "duration", a missing hours field and empty text all give 0.
TEST(ParseDuration, FirstMatch) {
    const struct {
        std::string text;
        double want;
    } cases[] = {
        {"Input #0, mov,mp4, from 'x.mp4':\n  Duration: 00:03:25.47, start: 0.000000, bitrate: 1 kb/s\n", 205.47},
        {"  Duration: 00:00:06.00, start", 6},
        {"Duration: 1:02:03", 3723},
        {"Duration: 10:00:00.5", 36000.5},
        {"Duration: 00:00:07.", 7},
        {"Duration: N/A, start\nDuration: 00:00:02.50", 2.5},  // the first that matches the pattern
        {"Duration: 00:00:01.00\nDuration: 00:00:09.00", 1},
        {"duration: 00:00:01.00", 0},
        {"Duration: 00:01", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseDuration(c.text), c.want) << c.text;
}

// The percentage is out_time_us/1e6/duration*100, capped at 99. For example, 100000000 with 200 s
// is 100 s of 200, so 50; 250000000 is capped to 99. Values that are bad or negative give 0. A
// line not starting exactly with "out_time_us=", or a duration of zero or less, gives no value.
TEST(OutTimePercent, Lines) {
    const struct {
        std::string line;
        double duration;
        std::optional<double> want;
    } cases[] = {
        {"out_time_us=100000000", 200, 50},
        {"out_time_us=0", 200, 0},
        {"out_time_us=250000000", 200, 99},
        {"out_time_us=198000000", 200, 99},
        {"out_time_us=N/A", 200, 0},
        {"out_time_us=", 200, 0},
        {"out_time_us=-2000000", 200, 0},
        {"out_time_us=-9223372036854775807", 6, 0},  // no timestamp yet
        {"out_time_us=nan", 200, 0},
        {" out_time_us=100000000", 200, std::nullopt},
        {"out_time_ms=100000000", 200, std::nullopt},
        {"progress=continue", 200, std::nullopt},
        {"out_time_us=100000000", 0, std::nullopt},
        {"out_time_us=100000000", -5, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = outTimePercent(c.line, c.duration);
        // Presence is asserted first so that *c.want is only read when a value is expected.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line << " / " << c.duration;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.want) << c.line;
        }
    }
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

// A media title can carry a very long run of digits right after "Duration: "
// (ffmpeg prints tags before the real line); reading it must not recurse per
// character and overflow the stack.
TEST(ParseDuration, LongDigitRunFromATitleTag) {
    // The title line is the first match, so its seconds, 0.111…, are the result and the later real
    // line is ignored. A million digits are more than a double can hold, hence the tolerance.
    std::string text = "  title: Duration: 0:0:0." + std::string(1'000'000, '1') + "\n  Duration: 00:00:06.00";
    EXPECT_NEAR(parseDuration(text), 0.111111, 1e-5);
}

}  // namespace
}  // namespace dv
