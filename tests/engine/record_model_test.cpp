/*
 * Checks the recording model: decodeStreamTarget reads the engine's JSON into a StreamTarget of
 * one or two inputs, each a link with its headers. headerBlock joins headers into the text
 * ffmpeg's -headers option takes. recordArgs builds the arguments that read those inputs into an
 * MPEG-TS file.
 */
#include "engine/record_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace dv {
namespace {

TEST(DecodeStreamTarget, ReadsOneStreamOrTwo) {
    auto one = decodeStreamTarget(
        R"({"title":"قناة","url":"https://h/live.m3u8","http_headers":{"User-Agent":"UA","Referer":"https://h/"}})");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->title, "قناة");
    ASSERT_EQ(one->inputs.size(), 1u);
    EXPECT_EQ(one->inputs[0].url, "https://h/live.m3u8");
    EXPECT_EQ(one->inputs[0].headers.size(), 2u);

    // When requested_formats is present, the top-level url is ignored and each listed format
    // becomes an input; a null http_headers means none.
    auto two = decodeStreamTarget(R"({"url":"ignored","requested_formats":[{"url":"http://h/v.m3u8"},)"
                                  R"({"url":"http://h/a.m3u8","http_headers":null}]})");
    ASSERT_TRUE(two);
    ASSERT_EQ(two->inputs.size(), 2u);
    EXPECT_EQ(two->inputs[1].url, "http://h/a.m3u8");
}

// Refused inputs: another scheme, a link starting with "-" or holding a space, a url of the wrong
// type or none, an empty or three-entry list, any bad entry, and input that is no JSON object.
TEST(DecodeStreamTarget, RefusesWhatIsNoWebStream) {
    for (const char* json : {
             R"({"url":"file:///etc/passwd"})",
             R"({"url":"-i"})",
             R"({"url":"https://h/a b"})",
             R"({"url":7})",
             R"({"title":"x"})",
             R"({"requested_formats":[]})",
             R"({"requested_formats":[{"url":"https://h/1"},{"url":"https://h/2"},{"url":"https://h/3"}]})",
             R"({"requested_formats":[{"url":"https://h/1"},{"url":"crypto:x"}]})",
             R"([1])",
             "not json",
         }) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(decodeStreamTarget(json));
    }
}

// Drops any header whose name or value holds CR or LF, or whose name is empty; the rest keep their
// order, each ending in CRLF.
TEST(HeaderBlock, LeavesOutHeadersThatCouldAddTheirOwn) {
    EXPECT_EQ(headerBlock({{"User-Agent", "UA 1"}, {"Bad\r\nName", "x"}, {"X-Evil", "a\r\nHost: other"},
                           {"", "v"}, {"Referer", "https://h/"}}),
              "User-Agent: UA 1\r\nReferer: https://h/\r\n");
}

TEST(RecordArgs, ReadsOnlyFromTheNetworkIntoMpegTs) {
    StreamTarget t{{{"https://h/v.m3u8", {{"Referer", "https://h/"}}}, {"https://h/a.m3u8", {}}}, ""};
    auto a = recordArgs(t, "/s/recording.ts");
    // Per input: the protocols, its headers if any, then the link.
    const auto first = std::find(a.begin(), a.end(), "-protocol_whitelist");
    ASSERT_NE(first, a.end());
    EXPECT_EQ(*(first + 1), "http,https,tcp,tls,crypto,hls");
    EXPECT_EQ(std::count(a.begin(), a.end(), "-protocol_whitelist"), 2);
    EXPECT_EQ(std::count(a.begin(), a.end(), "-headers"), 1);
    EXPECT_EQ(std::count(a.begin(), a.end(), "file"), 0);
    EXPECT_NE(std::find(a.begin(), a.end(), "0:v:0?"), a.end());
    EXPECT_EQ(std::find(a.begin(), a.end(), "-nostdin"), a.end());  // "q" comes on standard input
    EXPECT_EQ(a[a.size() - 3], "-f");
    EXPECT_EQ(a[a.size() - 2], "mpegts");
    EXPECT_EQ(a.back(), "/s/recording.ts");
}

}  // namespace
}  // namespace dv
