/*
 * Checks the JSON that infoReply, infoErrorReply and listReply build from decoded video info.
 * Wire-form tests compare whole encoded strings, so key order and escaping count; the other tests
 * look at single fields. format builds a bare mp4 format for a single video, while the list tests
 * decode the fixtures from list_descriptions.
 */
#include "api/info_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/list_descriptions.h"

namespace dv {
namespace {

using test::flatList;
using test::pageOfVideos;

// Only the fields the replies read here are set; the rest keep YtFormat's defaults, and tbr stays
// 0 unless given.
YtFormat format(std::int64_t height, std::string vcodec, std::string acodec, double filesize, double tbr = 0) {
    YtFormat f;
    f.ext = "mp4";
    f.vcodec = std::move(vcodec);
    f.acodec = std::move(acodec);
    f.height = height;
    f.filesize = filesize;
    f.tbr = tbr;
    return f;
}

TEST(InfoReply, WireForm) {
    YtInfo info;
    info.title = "a <b> & c";
    info.thumbnail = "http://t/x.jpg";
    info.duration = 12.5;
    info.uploader = "أحمد";
    info.formats = {format(720, "avc1", "mp4a", 1000)};
    info.subtitles = {{"en", "English", false}, {"ar", "", true}};
    EXPECT_EQ(encodeJson(infoReply(info)),
              R"({"duration":12.5,"options":[)"
              R"({"id":"v720","label":"720p","kind":"video","value":"720","size":1000,"sub":"HD"},)"
              R"({"id":"amp3","label":"صوت بس MP3","kind":"audio","value":"mp3","size":300000,"sub":"192 kbps","approx":true},)"
              R"({"id":"am4a","label":"صوت بس بأعلى جودة","kind":"audio","value":"m4a","size":200000,"sub":"من غير تحويل","approx":true}],)"
              R"("subtitles":[{"lang":"ar","name":"","auto":true},{"lang":"en","name":"English","auto":false}],)"
              R"("thumbnail":"http://t/x.jpg","title":"a \u003cb\u003e \u0026 c","uploader":"أحمد"})");

    // A whole-number duration is encoded without a fraction: the first 14 characters end in 60,
    // not 60.0.
    YtInfo whole;
    whole.duration = 60;
    EXPECT_EQ(encodeJson(infoReply(whole)).substr(0, 14), R"({"duration":60)");
}

// A live format with a bitrate but no file size gives size 0 and no approx flag. The trailing "
// (1)" is dropped from the title of a single video.
TEST(InfoReply, LiveAndASingleVideosTitle) {
    YtInfo info;
    info.title = "Clip (1)";
    info.live = true;
    info.formats = {format(720, "", "", 0, 2000)};
    const OrderedJson j = infoReply(info);
    EXPECT_EQ(j["title"], "Clip");
    EXPECT_EQ(j["live"], true);
    EXPECT_EQ(j["options"][0]["size"], 0);
    EXPECT_FALSE(j["options"][0].contains("approx"));

    // When the video is not live, the key is left out rather than set to false.
    info.live = false;
    EXPECT_FALSE(infoReply(info).contains("live"));
}

TEST(InfoErrorReply, DetailsOnlyWhenThereAreAny) {
    EXPECT_EQ(encodeJson(infoErrorReply(Error{"مفيش"})), R"({"error":"مفيش"})");
    EXPECT_EQ(encodeJson(infoErrorReply(Error{.text = "مفيش", .details = "HTTP Error 404: Not Found"})),
              R"({"details":"HTTP Error 404: Not Found","error":"مفيش"})");
    // The engine's words are plain text of a bounded length.
    const std::string longText(5000, 'x');
    // 5000 characters plus an escape sequence come back as at most 2000.
    EXPECT_LE(infoErrorReply(Error{.text = "x", .details = longText + "\x1b[31m"})["details"].get<std::string>().size(), 2000u);
}

// A list offers fixed choices with zero sizes, and each height means that height "or less".
TEST(ListReply, WireForm) {
    auto info = decodeYtInfo(pageOfVideos);
    ASSERT_TRUE(info);
    EXPECT_EQ(encodeJson(listReply(*info)),
              R"({"count":2,"items":[)"
              R"J({"index":1,"url":"","title":"Two videos (1)","duration":0,"thumbnail":""},)J"
              R"J({"index":2,"url":"","title":"Two videos (2)","duration":0,"thumbnail":""}],)J"
              R"("list":true,"options":[)"
              R"({"id":"vbest","label":"فيديو بأعلى جودة","kind":"video","value":"best","size":0,"sub":""},)"
              R"({"id":"v1080","label":"1080p","kind":"video","value":"1080","size":0,"sub":"أو أقل"},)"
              R"({"id":"v720","label":"720p","kind":"video","value":"720","size":0,"sub":"أو أقل"},)"
              R"({"id":"v480","label":"480p","kind":"video","value":"480","size":0,"sub":"أو أقل"},)"
              R"({"id":"v360","label":"360p","kind":"video","value":"360","size":0,"sub":"أو أقل"},)"
              R"({"id":"amp3","label":"صوت بس MP3","kind":"audio","value":"mp3","size":0,"sub":"192 kbps"},)"
              R"({"id":"am4a","label":"صوت بس بأعلى جودة","kind":"audio","value":"m4a","size":0,"sub":"من غير تحويل"}],)"
              R"("subtitles":[{"lang":"ar","name":"العربية","auto":false},{"lang":"en","name":"","auto":false}],)"
              R"("thumbnail":"","title":"Two videos","truncated":false,"uploader":""})");

    // The list's thumbnail, else the first item's.
    auto flat = decodeYtInfo(flatList);
    ASSERT_TRUE(flat);
    auto reply = listReply(*flat);
    EXPECT_EQ(reply["thumbnail"], "https://i.example.com/a/2.jpg");
    EXPECT_EQ(reply["title"], "دروس النحو");
    EXPECT_EQ(reply["uploader"], "قناة");
}

}  // namespace
}  // namespace dv
