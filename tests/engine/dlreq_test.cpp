/*
 * Tests how JSON request bodies become download requests. decodeDlReq reads one download and
 * decodeDlListReq reads a list of items. The link is cleaned up, and each of kind, value,
 * compress, dir and duration must have the right JSON type and an allowed value; otherwise the
 * whole request is refused. Folder checks follow the host's rules through isWindows, and
 * isAbsoluteFolderFor is also tested directly for both rule sets. encodeJson and Json build folder
 * members so that backslashes and NUL are escaped properly.
 */
#include "engine/dlreq.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json.h"
#include "platform/platform.h"

namespace dv {
namespace {

// The folder differs by platform because it must be absolute by the host's rules. Unknown members
// such as "other" are ignored.
TEST(DecodeDlReq, ReadsAllFields) {
    auto r = decodeDlReq(isWindows ? R"({"url":"https://example.com/v?id=1","kind":"video","value":"1080",)"
                                     R"("dir":"C:\\تنزيلات","compress":2,"duration":12.5,"other":[1]})"
                                   : R"({"url":"https://example.com/v?id=1","kind":"video","value":"1080",)"
                                     R"("dir":"/home/u/تنزيلات","compress":2,"duration":12.5,"other":[1]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, "https://example.com/v?id=1");
    EXPECT_EQ(r->kind, "video");
    EXPECT_EQ(r->value, "1080");
    EXPECT_EQ(r->dir, isWindows ? "C:\\تنزيلات" : "/home/u/تنزيلات");
    EXPECT_EQ(r->compress, 2);
    // Exact equality is sound because 12.5 is exactly representable as a double.
    EXPECT_EQ(r->duration, 12.5);
}

// A choice the page can send; the cases below vary one thing at a time.
#define OK_CHOICE R"("kind":"video","value":"best")"

TEST(DecodeDlReq, TakesTheLinkAsPasted) {
    const struct {
        const char* url;
        const char* want;
    } cases[] = {
        {"HTTPS://a.com/x", "https://a.com/x"},
        {"Http://a", "http://a"},
        {" https://a ", "https://a"},
        {"شوف الفيديو ده https://a.com/v?id=1 حلو", "https://a.com/v?id=1"},
        {"www.example.com/watch?v=1", "https://www.example.com/watch?v=1"},
    };
    for (const auto& c : cases) {
        auto r = decodeDlReq(std::string(R"({"url":")") + c.url + R"(",)" OK_CHOICE "}");
        ASSERT_TRUE(r) << c.url;
        EXPECT_EQ(r->url, c.want);
    }
    // A whole list's link goes the same way.
    auto list = decodeDlListReq(R"({"url":"خد ده: HTTPS://a.com/list.","items":[{"index":1}],)" OK_CHOICE "}");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->front().url, "https://a.com/list");
}

// place is the item's 1-based position in "items", not its "index" value. Any "place" or "created"
// in the body is ignored.
TEST(DecodeDlListReq, ItemsKnowTheirPlaceAndNoRequestSetsIt) {
    auto list = decodeDlListReq(R"({"url":"https://a.com/l","items":[{"index":7},{"index":2},{"index":5}],)"
                                R"("place":9,"created":5,)" OK_CHOICE "}");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*list)[i].place, static_cast<std::int64_t>(i) + 1);
        EXPECT_EQ((*list)[i].created, 0);  // set by the handler, once for the list
    }
    auto one = decodeDlReq(R"({"url":"https://a.com/v","place":3,"created":5,)" OK_CHOICE "}");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->place, 0);
    EXPECT_EQ(one->created, 0);
}

// compress must be a JSON integer no higher than 3, and null counts as 0. Negative values are kept
// as sent. Any float, even 2.0, and any string are refused. The url must be a string with an http
// or https scheme and a host, and the body must be an object.
TEST(DecodeDlReq, AcceptsAndRefuses) {
    const struct {
        const char* body;
        bool ok;
        std::int64_t compress;
    } cases[] = {
        {R"({"url":"http://a",)" OK_CHOICE "}", true, 0},
        {R"({"url":"https://a","compress":0,)" OK_CHOICE "}", true, 0},
        {R"({"url":"https://a","compress":null,)" OK_CHOICE "}", true, 0},
        {R"({"url":"https://a","compress":-1,)" OK_CHOICE "}", true, -1},
        {R"({"url":"https://a","compress":3,)" OK_CHOICE "}", true, 3},
        {R"({"url":"http://",)" OK_CHOICE "}", false, 0},  // no host
        {R"({"url":"https://a","dir":null,"duration":null,)" OK_CHOICE "}", true, 0},
        {R"({"URL":"https://a",)" OK_CHOICE "}", false, 0},  // keys are matched exactly
        {R"({})", false, 0},
        {R"({"kind":"video","value":"best"})", false, 0},
        {R"({"url":"",)" OK_CHOICE "}", false, 0},
        {R"({"url":null,)" OK_CHOICE "}", false, 0},
        {"", false, 0},
        {"not json", false, 0},
        {R"([{"url":"https://a"}])", false, 0},
        {"null", false, 0},
        {R"({"url":"https://a","compress":2.5,)" OK_CHOICE "}", false, 0},
        {R"({"url":"https://a","compress":"2",)" OK_CHOICE "}", false, 0},
        {R"({"url":"https://a","compress":2.0,)" OK_CHOICE "}", false, 0},
        {R"({"url":"https://a","duration":"12",)" OK_CHOICE "}", false, 0},
        {R"({"url":"https://a","dir":5,)" OK_CHOICE "}", false, 0},
        {R"({"url":5,)" OK_CHOICE "}", false, 0},
        {R"({"url":"ftp://a",)" OK_CHOICE "}", false, 0},
        {R"({"url":"--exec=x",)" OK_CHOICE "}", false, 0},
        {R"({"url":"--exec=x https://a",)" OK_CHOICE "}", true, 0},  // the link alone is taken
        {R"({"url":"https:/a",)" OK_CHOICE "}", false, 0},
        // Levels above the highest one are refused; 0 or less means none.
        {R"({"url":"https://a","compress":4,)" OK_CHOICE "}", false, 0},
        {R"({"url":"https://a","compress":9223372036854775807,)" OK_CHOICE "}", false, 0},
        {R"({"url":"https://a","compress":-9223372036854775807,)" OK_CHOICE "}", true, -9223372036854775807},
    };
    // EXPECT rather than ASSERT, so every refused or accepted case is reported in one run.
    for (const auto& c : cases) {
        auto r = decodeDlReq(c.body);
        EXPECT_EQ(r.has_value(), c.ok) << c.body;
        if (r) {
            EXPECT_EQ(r->compress, c.compress) << c.body;
        }
    }
}

// Each value goes into yt-dlp's format selection: only the kinds and values
// the choices offer are taken, compared exactly.
TEST(DecodeDlReq, KindAndValue) {
    // A video value must be "best" or 1 to 5 decimal digits with no sign or leading zero. Audio
    // takes only "mp3" or "m4a", and live takes only "record". All comparisons are case-sensitive,
    // and a missing member is refused.
    const struct {
        const char* kind;  // nullptr: the member is missing
        const char* value;
        bool ok;
    } cases[] = {
        {"video", "best", true},
        {"video", "1080", true},
        {"video", "144", true},
        {"video", "99999", true},
        {"video", "100000", false},  // more than five digits
        {"video", nullptr, false},   // built "bv*[height<=]" once
        {"video", "", false},
        {"video", "0", false},
        {"video", "0720", false},
        {"video", "-1", false},
        {"video", "+720", false},
        {"video", "720p", false},
        {"video", "720 ", false},
        {"video", "1e3", false},
        {"video", "Best", false},
        {"video", "]+ba/b", false},
        {"video", "mp3", false},
        {"audio", "mp3", true},
        {"audio", "m4a", true},
        {"audio", "MP3", false},
        {"audio", "best", false},
        {"audio", "wav", false},
        {"audio", "", false},
        {"audio", nullptr, false},
        {"audio", "720", false},
        {nullptr, "best", false},
        {"", "best", false},
        {"Video", "best", false},
        {"AUDIO", "mp3", false},
        {"playlist", "best", false},
        {"live", "record", true},
        {"live", "best", false},
        {"live", "", false},
        {"Live", "record", false},
    };
    for (const auto& c : cases) {
        // A member is appended only when its field is not null, which is how the missing-member
        // cases are built.
        std::string body = R"({"url":"https://a")";
        if (c.kind) body += std::string(R"(,"kind":")") + c.kind + "\"";
        if (c.value) body += std::string(R"(,"value":")") + c.value + "\"";
        body += "}";
        EXPECT_EQ(decodeDlReq(body).has_value(), c.ok) << body;
    }
}

// A recording is one broadcast from now: nothing a download adds to it.
TEST(DecodeDlReq, ARecordingTakesNoExtras) {
    // A zero compress, a zero item and an empty sub count as absent and are accepted. Any real
    // value for them is refused, and so is a live list.
    const std::string head = R"({"url":"https://a/live.m3u8","kind":"live","value":"record")";
    EXPECT_TRUE(decodeDlReq(head + "}"));
    EXPECT_TRUE(decodeDlReq(head + R"(,"compress":0,"item":0,"sub":""})"));
    for (const char* extra : {R"(,"compress":1})", R"(,"item":2})", R"(,"sub":"ar"})"}) {
        SCOPED_TRACE(extra);
        EXPECT_FALSE(decodeDlReq(head + extra));
    }
    EXPECT_FALSE(decodeDlListReq(head + R"(,"items":[{"index":1}]})"));
    EXPECT_TRUE(decodeDlListReq(R"({"url":"https://a/l","kind":"video","value":"best","items":[{"index":1}]})"));
}

TEST(DecodeDlReq, FolderIsEmptyOrAbsolute) {
    const struct {
        const char* dir;
        bool posix, windows;
    } cases[] = {
        {"", true, true},  // the saved folder
        {"/home/u/تنزيلات", true, false},
        {"/", true, false},
        {"C:\\Users\\u\\Downloads", false, true},
        {"C:/Users/u", false, true},
        {"d:\\", false, true},
        {"\\\\server\\share\\videos", false, true},
        {"C:", false, false},        // the current folder of drive C
        {"C:videos", false, false},  // relative to it
        {"\\videos", false, false},  // relative to the current drive
        {"\\\\.\\pipe\\x", false, false},
        {"\\\\?\\C:\\x", false, false},
        {"rel/dir", false, false},
        {".", false, false},
        {"..", false, false},
        {"~/Downloads", false, false},
        {"temp:/x", false, false},  // once read by yt-dlp as "-P TYPE:PATH"
        {"home:/x", false, false},
        {"1:/x", false, false},
    };
    for (const auto& c : cases) {
        // The "&& *c.dir" makes the expected value false for the empty folder, because the helper
        // itself refuses "". The true in that row applies only to the decoder.
        EXPECT_EQ(isAbsoluteFolderFor(false, c.dir), c.posix && *c.dir) << c.dir;
        EXPECT_EQ(isAbsoluteFolderFor(true, c.dir), c.windows && *c.dir) << c.dir;
        const std::string body = R"({"url":"https://a",)" OK_CHOICE R"(,"dir":)" + encodeJson(Json(c.dir)) + "}";
        EXPECT_EQ(decodeDlReq(body).has_value(), isWindows ? c.windows : c.posix) << body;
    }
    EXPECT_FALSE(isAbsoluteFolderFor(false, std::string_view("/a\0b", 4)));
    EXPECT_FALSE(isAbsoluteFolderFor(true, std::string_view("C:\\a\0b", 6)));
    EXPECT_FALSE(decodeDlReq(R"({"url":"https://a",)" OK_CHOICE R"(,"dir":"/a\u0000b"})"));
}

}  // namespace
}  // namespace dv
