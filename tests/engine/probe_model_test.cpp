/*
 * Checks how the probe model turns the download engine's JSON into a YtInfo with its YtFormat
 * list, how sizeEstimate picks a byte figure for one format, how buildOptions turns a whole YtInfo
 * into the ordered Option list the page offers, and how singleVideoTitle trims a title. The
 * helpers video and audio build formats with only the fields a case needs. choices reduces each
 * Option to its id, size and sub, so a case can state the whole list as one vector. Decoding is
 * all or nothing: a wrong type anywhere fails it, while null and missing fields read as zero or
 * empty.
 */
#include "engine/probe_model.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace dv {
namespace {

// Unknown keys are skipped, even nested ones like "extra". 1.5e6 reads as exactly 1500000 and a
// null abr reads as 0. A null entry in formats still counts, so the list has two formats.
TEST(DecodeYtInfo, ReadsTheKnownFields) {
    auto info = decodeYtInfo(R"({
        "id": "x", "title": "كليب", "thumbnail": "http://t/1.jpg", "duration": 12.5,
        "uploader": "someone", "extra": {"deep": [1, 2]},
        "formats": [
            {"format_id": "137", "ext": "mp4", "vcodec": "avc1.640028", "acodec": "none", "height": 1080,
             "filesize": 1500000, "filesize_approx": 1.5e6, "tbr": 4400.5, "abr": null, "fps": 30},
            null
        ]})");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "كليب");
    EXPECT_EQ(info->thumbnail, "http://t/1.jpg");
    EXPECT_EQ(info->duration, 12.5);
    EXPECT_EQ(info->uploader, "someone");
    ASSERT_EQ(info->formats.size(), 2u);
    const YtFormat& f = info->formats[0];
    EXPECT_EQ(f.formatId, "137");
    EXPECT_EQ(f.ext, "mp4");
    EXPECT_EQ(f.vcodec, "avc1.640028");
    EXPECT_EQ(f.acodec, "none");
    EXPECT_EQ(f.height, 1080);
    EXPECT_EQ(f.filesize, 1500000);
    EXPECT_EQ(f.filesizeApprox, 1500000);
    EXPECT_EQ(f.tbr, 4400.5);
    EXPECT_EQ(f.abr, 0);
    EXPECT_EQ(info->formats[1].vcodec, "");  // a null entry is an empty format
}

// The three inputs are no keys, top-level nulls, and nulls inside a format; each decodes to zeros
// and empty strings. In the first two the format list is empty, so the inner loop checks only the
// third.
TEST(DecodeYtInfo, NullAndMissingLeaveZeroValues) {
    for (const char* json : {R"({})", R"({"title": null, "duration": null, "formats": null, "uploader": null})",
                             R"({"formats": [{"height": null, "tbr": null, "vcodec": null}]})"}) {
        auto info = decodeYtInfo(json);
        ASSERT_TRUE(info) << json;
        EXPECT_EQ(info->title, "") << json;
        EXPECT_EQ(info->duration, 0) << json;
        for (const auto& f : info->formats) {
            EXPECT_EQ(f.height, 0) << json;
            EXPECT_EQ(f.tbr, 0) << json;
            EXPECT_EQ(f.vcodec, "") << json;
        }
    }
}

// A field of the wrong JSON type fails the whole decode, even in a second format after a good
// first one. Height must be an integer, so 2.5 fails. A format entry must be an object or null,
// and the root must be one object with nothing after it.
TEST(DecodeYtInfo, WrongTypesFailTheWholeDecode) {
    const char* cases[] = {
        R"({"title": 5})",
        R"({"duration": "12"})",
        R"({"uploader": true})",
        R"({"formats": {"height": 1080}})",
        R"({"formats": [5]})",
        R"({"formats": [{"height": 2.5}]})",
        R"({"formats": [{"height": "1080"}]})",
        R"({"formats": [{"tbr": "x"}]})",
        R"({"formats": [{"format_id": 137}]})",
        R"({"formats": [{}, {"filesize": [1]}]})",
        R"([])",
        R"("title")",
        R"(null)",
        R"({"title": "x"} trailing)",
        "",
        "not json",
    };
    for (const char* json : cases) EXPECT_FALSE(decodeYtInfo(json)) << json;
}

// Sources are tried in this order: filesize, filesizeApprox, tbr, then abr, and only a value above
// zero counts. A rate is in kbit/s, so bytes = rate × seconds × 125: 100 over 60 s gives 750000,
// and 192 over 10.5 s gives 252000. A negative tbr still blocks the abr step, giving 0. Only an
// exact filesize leaves approx false, and 0 with approx false means unknown.
TEST(SizeEstimate, TakesTheFirstKnownSource) {
    const struct {
        const char* name;
        double filesize, approx, tbr, abr, duration, want;
        bool wantApprox;
    } cases[] = {
        {"exact size first", 1000, 2000, 100, 50, 60, 1000, false},
        {"approximate next", 0, 2000, 100, 50, 60, 2000, true},
        {"negative sizes do not count", -5, -5, 8, 0, 10, 10000, true},
        {"total rate", 0, 0, 100, 50, 60, 750000, true},
        {"audio rate when total is 0", 0, 0, 0, 128, 60, 960000, true},
        {"negative total rate is not replaced by audio rate", 0, 0, -1, 128, 60, 0, false},
        {"no duration", 0, 0, 100, 0, 0, 0, false},
        {"fractional duration", 0, 0, 192, 0, 10.5, 252000, true},
        {"nothing known", 0, 0, 0, 0, 60, 0, false},
    };
    for (const auto& c : cases) {
        YtFormat f;
        f.filesize = c.filesize;
        f.filesizeApprox = c.approx;
        f.tbr = c.tbr;
        f.abr = c.abr;
        const SizeGuess g = sizeEstimate(f, c.duration);
        EXPECT_EQ(g.bytes, c.want) << c.name;
        EXPECT_EQ(g.approx, c.wantApprox) << c.name;
    }
}

// Builds a picture-only format by default: acodec "none" marks it as having no sound of its own.
YtFormat video(std::int64_t height, std::string vcodec, double tbr, double filesize, std::string acodec = "none") {
    YtFormat f;
    f.ext = "mp4";
    f.vcodec = std::move(vcodec);
    f.acodec = std::move(acodec);
    f.height = height;
    f.tbr = tbr;
    f.filesize = filesize;
    return f;
}

// Builds a sound-only format: vcodec "none" keeps it out of the video candidates.
YtFormat audio(std::string ext, double abr, double filesize, std::string acodec = "mp4a.40.2") {
    YtFormat f;
    f.ext = std::move(ext);
    f.vcodec = "none";
    f.acodec = std::move(acodec);
    f.abr = abr;
    f.filesize = filesize;
    return f;
}

using Choice = std::tuple<std::string, std::int64_t, std::string>;  // ID, Size, Sub

// Keeps only the id, size and sub of each Option, in buildOptions' order, so one comparison checks
// order, count and sizes.
std::vector<Choice> choices(const std::vector<YtFormat>& formats, double duration) {
    YtInfo info;
    info.formats = formats;
    info.duration = duration;
    std::vector<Choice> out;
    for (const Option& o : buildOptions(info)) out.emplace_back(o.id, o.size, o.sub);
    return out;
}

// The sub every amp3 option carries, whatever the formats.
const std::string mp3Sub = "192 kbps";
const std::string m4aSub = "من غير تحويل";

// Video ids are "v" plus the height, one per height, by descending height. Their subs are "4K"
// from 2160, "2K" from 1440, "Full HD" from 1080, "HD" from 720, and empty below that. "vbest"
// stands in when no height reaches 100. With no formats over 100 s, amp3 is 192 × 100 × 125 =
// 2400000 and am4a falls back to 16000 bytes a second, giving 1600000. A soundless video adds the
// best audio before truncating: 1000.6 + 500.6 = 1501.2 gives 1501, not 1500.
TEST(BuildOptions, Cases) {
    const struct {
        const char* name;
        std::vector<YtFormat> formats;
        double duration;
        std::vector<Choice> want;
    } cases[] = {
        {"no formats, no duration", {}, 0, {{"vbest", 0, ""}, {"amp3", 0, mp3Sub}, {"am4a", 0, m4aSub}}},
        {"no formats, 100 s", {}, 100,
         {{"vbest", 0, ""}, {"amp3", 2400000, mp3Sub}, {"am4a", 1600000, m4aSub}}},
        {"heights below 100 give best, sized by the largest format with a picture",
         {video(99, "avc1", 0, 5000), video(0, "avc1", 0, 700), audio("m4a", 128, 6000)}, 0,
         {{"vbest", 5000, ""}, {"amp3", 0, mp3Sub}, {"am4a", 6000, m4aSub}}},
        {"a direct file without codecs or height",
         {[] { YtFormat f; f.filesizeApprox = 4321.9; return f; }()}, 0,
         {{"vbest", 4321, ""}, {"amp3", 0, mp3Sub}, {"am4a", 0, m4aSub}}},
        {"height 100 is offered; no sound anywhere, no sound choices", {video(100, "vp9", 0, 10)}, 0,
         {{"v100", 10, ""}}},
        {"an unknown video codec is a candidate, \"none\" is not",
         {video(1080, "none", 0, 10), video(720, "", 0, 20)}, 0,
         {{"v720", 20, "HD"}}},
        {"an HLS master without CODECS: every height, sound possible",
         {video(1080, "", 0, 0, ""), video(360, "", 0, 0, ""), video(720, "", 0, 0, "")}, 0,
         {{"v1080", 0, "Full HD"}, {"v720", 0, "HD"}, {"v360", 0, ""}, {"amp3", 0, mp3Sub}, {"am4a", 0, m4aSub}}},
        {"a known H.264 format beats an unknown one at a height",
         {video(720, "", 900, 900, ""), video(720, "avc1.4d401f", 300, 300, "")}, 0,
         {{"v720", 300, "HD"}, {"amp3", 0, mp3Sub}, {"am4a", 0, m4aSub}}},
        {"avc1 beats a higher rate of another codec",
         {video(1080, "avc1.640028", 100, 1000), video(1080, "vp09.00.40.08", 500, 9000)}, 0,
         {{"v1080", 1000, "Full HD"}}},
        {"avc1 displaces an earlier other codec",
         {video(1080, "vp9", 500, 9000), video(1080, "avc1", 100, 1000)}, 0,
         {{"v1080", 1000, "Full HD"}}},
        {"both avc1, equal rate: the first stays",
         {video(720, "avc1.4d401f", 300, 111), video(720, "avc1.64001f", 300, 222)}, 0,
         {{"v720", 111, "HD"}}},
        {"neither avc1, equal rate: the first stays",
         {video(720, "vp9", 300, 111), video(720, "av01", 300, 222)}, 0,
         {{"v720", 111, "HD"}}},
        {"same family, higher rate wins",
         {video(720, "vp9", 300, 111), video(720, "av01", 301, 222)}, 0,
         {{"v720", 222, "HD"}}},
        {"resolution names by descending height",
         {video(360, "v", 0, 1), video(720, "v", 0, 1), video(1080, "v", 0, 1), video(1200, "v", 0, 1),
          video(1440, "v", 0, 1), video(1600, "v", 0, 1), video(2160, "v", 0, 1), video(4320, "v", 0, 1),
          video(720, "v", 0, 2)},
         0,
         {{"v4320", 1, "4K"}, {"v2160", 1, "4K"}, {"v1600", 1, "2K"}, {"v1440", 1, "2K"},
          {"v1200", 1, "Full HD"}, {"v1080", 1, "Full HD"}, {"v720", 1, "HD"}, {"v360", 1, ""}}},
        {"audio only: no video card",
         {audio("m4a", 128, 100), audio("webm", 160, 200, "opus")}, 0,
         {{"amp3", 0, mp3Sub}, {"am4a", 200, m4aSub}}},
        {"audio only by extension, codecs unknown: no video card",
         {[] { YtFormat f; f.ext = "mp3"; f.filesize = 300; return f; }()}, 0,
         {{"amp3", 0, mp3Sub}, {"am4a", 300, m4aSub}}},
        {"best audio: m4a wins a tie",
         {audio("webm", 128, 100, "opus"), audio("m4a", 128, 200)}, 0,
         {{"amp3", 0, mp3Sub}, {"am4a", 200, m4aSub}}},
        {"best audio: the later of two m4a",
         {audio("m4a", 128, 100), audio("m4a", 128, 200)}, 0,
         {{"amp3", 0, mp3Sub}, {"am4a", 200, m4aSub}}},
        {"best audio: another extension never wins a tie",
         {audio("m4a", 128, 100), audio("webm", 128, 200, "opus")}, 0,
         {{"amp3", 0, mp3Sub}, {"am4a", 100, m4aSub}}},
        {"a format with video is never the best audio",
         {video(0, "avc1", 0, 900, "mp4a.40.2"), audio("m4a", 0, 100)}, 0,
         {{"vbest", 900, ""}, {"amp3", 0, mp3Sub}, {"am4a", 100, m4aSub}}},
        {"video with its own sound gets no audio added",
         {video(720, "avc1", 0, 1000, "mp4a.40.2"), audio("m4a", 128, 500)}, 0,
         {{"v720", 1000, "HD"}, {"amp3", 0, mp3Sub}, {"am4a", 500, m4aSub}}},
        {"video without sound gets the best audio added, fractions summed before truncating",
         {video(720, "avc1", 0, 1000.6), audio("m4a", 128, 500.6)}, 0,
         {{"v720", 1501, "HD"}, {"amp3", 0, mp3Sub}, {"am4a", 500, m4aSub}}},
        {"video without sound and no sound anywhere: the video alone, no sound choices",
         {video(720, "avc1", 0, 1000)}, 0,
         {{"v720", 1000, "HD"}}},
        {"video of unknown size stays unknown with audio beside it",
         {video(480, "avc1", 0, 0), audio("m4a", 128, 700)}, 0,
         {{"v480", 0, ""}, {"amp3", 0, mp3Sub}, {"am4a", 700, m4aSub}}},
        {"audio rate over 60 s is 960000 bytes",
         {audio("webm", 128, 0, "opus")}, 60,
         {{"amp3", 1440000, mp3Sub}, {"am4a", 960000, m4aSub}}},
        {"best audio of a muxed source: its sound rate over the duration",
         {video(720, "avc1", 2000, 0, "mp4a.40.2"), [] {
              YtFormat f = video(360, "avc1", 700, 0, "mp4a.40.2");
              f.abr = 96;
              return f;
          }()},
         10,
         {{"v720", 2500000, "HD"}, {"v360", 875000, ""}, {"amp3", 240000, mp3Sub}, {"am4a", 120000, m4aSub}}},
        {"10.5 s", {}, 10.5, {{"vbest", 0, ""}, {"amp3", 252000, mp3Sub}, {"am4a", 168000, m4aSub}}},
        {"best audio below one byte falls back to 16000 per second",
         {audio("m4a", 0, 0.5)}, 10,
         {{"amp3", 240000, mp3Sub}, {"am4a", 160000, m4aSub}}},
        {"best audio without estimate and no duration",
         {audio("m4a", 0, 0)}, 0,
         {{"amp3", 0, mp3Sub}, {"am4a", 0, m4aSub}}},
        {"neither picture nor sound: nothing to offer",
         {video(0, "none", 0, 10, "none")}, 60, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(choices(c.formats, c.duration), c.want) << c.name;
}

// A video option's value is its height as text; the audio values are "mp3" and "m4a". With no
// formats, the single video option has the value "best".
TEST(BuildOptions, LabelsKindsAndValues) {
    YtInfo info;
    info.formats = {video(1080, "avc1", 0, 1, "mp4a.40.2")};
    auto got = buildOptions(info);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::tie(got[0].label, got[0].kind, got[0].value), std::make_tuple("1080p", "video", "1080"));
    EXPECT_EQ(std::tie(got[1].label, got[1].kind, got[1].value), std::make_tuple("صوت بس MP3", "audio", "mp3"));
    EXPECT_EQ(std::tie(got[2].label, got[2].kind, got[2].value),
              std::make_tuple("صوت بس بأعلى جودة", "audio", "m4a"));

    auto best = buildOptions(YtInfo{});
    EXPECT_EQ(std::tie(best[0].label, best[0].kind, best[0].value), std::make_tuple("فيديو بأعلى جودة", "video", "best"));
}

// Over 10 s, v1080 is the exact 5000 plus the audio's exact 1000, so 6000. v720 is 800 × 10 × 125
// = 1000000 plus 1000, from a rate. v480 is the site's 3000 plus 1000, so 4000. Any part that is
// not exact flags the whole option.
TEST(BuildOptions, EstimatesAreFlagged) {
    YtInfo info;
    info.duration = 10;
    info.formats = {video(1080, "avc1", 0, 5000), video(720, "avc1", 800, 0), audio("m4a", 128, 1000),
                    [] {
                        YtFormat f = video(480, "avc1", 0, 0);
                        f.filesizeApprox = 3000;
                        return f;
                    }()};
    std::vector<std::pair<std::string, bool>> got;
    for (const Option& o : buildOptions(info)) got.emplace_back(o.id, o.approx);
    const std::vector<std::pair<std::string, bool>> want = {
        {"v1080", false},  // exact sizes of both parts
        {"v720", true},    // a rate over the duration
        {"v480", true},    // the site's own approximation
        {"amp3", true},    // always a rate
        {"am4a", false},   // the exact size of the best audio
    };
    EXPECT_EQ(got, want);

    // A broadcast has no length yet: what a rate over it gave is unknown,
    // what the site said stays.
    info.live = true;
    got.clear();
    for (const Option& o : buildOptions(info)) got.emplace_back(o.id + "=" + std::to_string(o.size), o.approx);
    // When the job is live, every size derived from the duration drops to 0 and loses its flag. A
    // video part of size 0 also drops the audio added to it, as v720 shows. The site's own sizes
    // and flags stay.
    const std::vector<std::pair<std::string, bool>> live = {
        {"v1080=6000", false}, {"v720=0", false}, {"v480=4000", true}, {"amp3=0", false}, {"am4a=1000", false}};
    EXPECT_EQ(got, live);
}

// Without a top-level duration, it comes from fragment durations: the "v" list sums 2.5 + 2.5 = 5,
// skipping an entry without a duration and the bare 7. Bad types in fragments are skipped rather
// than failing the decode: the string "2" leaves format "a" at 4, and a "fragments" that is no
// list is ignored.
TEST(DecodeYtInfo, DurationFromTheLongestFragmentList) {
    auto info = decodeYtInfo(R"({"formats": [
        {"format_id": "v", "fragments": [{"url": "a", "duration": 2.5}, {"duration": 2.5}, {"path": "x"}, 7]},
        {"format_id": "a", "fragments": [{"duration": 4}, {"duration": "2"}]},
        {"format_id": "b", "fragments": "not a list"}]})");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->duration, 5);
    EXPECT_EQ(info->formats[1].fragmentsDuration, 4);

    // Adding 0.1 and 0.2 as doubles gives a value just above 0.3, yet the result must equal the
    // literal 0.3.
    auto drift = decodeYtInfo(R"({"formats": [{"fragments": [{"duration": 0.1}, {"duration": 0.2}]}]})");
    ASSERT_TRUE(drift);
    EXPECT_EQ(drift->duration, 0.3);  // not 0.30000000000000004

    auto given = decodeYtInfo(R"({"duration": 9, "formats": [{"fragments": [{"duration": 100}]}]})");
    ASSERT_TRUE(given);
    EXPECT_EQ(given->duration, 9);  // the engine's own duration wins
}

// Either is_live true or live_status "is_live" makes the job live. liveKnown holds when either
// field has a value, so "is_upcoming" is known but not live. Nulls count as absent.
TEST(DecodeYtInfo, LiveFromEitherField) {
    const struct {
        const char* json;
        bool live;
        bool known;  // the engine said either way
    } cases[] = {
        {R"({"is_live": true})", true, true},
        {R"({"live_status": "is_live"})", true, true},
        {R"({"is_live": false, "live_status": "was_live"})", false, true},
        {R"({"live_status": "not_live"})", false, true},
        {R"({"is_live": false})", false, true},
        {R"({"is_live": null, "live_status": null})", false, false},
        {R"({"live_status": "is_upcoming"})", false, true},
        {R"({})", false, false},
    };
    for (const auto& c : cases) {
        auto info = decodeYtInfo(c.json);
        ASSERT_TRUE(info) << c.json;
        EXPECT_EQ(info->live, c.live) << c.json;
        EXPECT_EQ(info->liveKnown, c.known) << c.json;
    }
}

// Only a final " (1)" after some text is removed, and only once. "(2)", "(10)", a bare "(1)" or "
// (1)", and "(1)" without the space stay as given.
TEST(SingleVideoTitle, DropsOnlyALoneOne) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"Clip (1)", "Clip"},       {"Clip (2)", "Clip (2)"}, {"Clip (1) (1)", "Clip (1)"},
        {"(1)", "(1)"},             {" (1)", " (1)"},        {"Clip(1)", "Clip(1)"},
        {"فيلم (1)", "فيلم"},       {"Clip (10)", "Clip (10)"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(singleVideoTitle(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace dv
