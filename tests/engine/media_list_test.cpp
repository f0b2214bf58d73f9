/*
 * Tests the list side of the engine. decodeYtInfo reads yt-dlp style JSON into a YtInfo, keeping
 * at most entriesCap entries. listItems numbers those entries as downloadable items.
 * isSubtitleLang, isArabicLang and subtitleChoices filter and order the offered subtitles.
 * decodeDlReq checks the body of one download request. decodeDlListReq checks a list request and
 * expands it into one DlReq per item, all sharing the common members.
 */
#include "engine/media_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dlreq.h"
#include "tests/engine/list_descriptions.h"
#include "platform/platform.h"

namespace dv {
namespace {

using test::flatList;
using test::pageOfVideos;


// entriesSeen counts the non-null entries, four of five. Item indexes are positions in the array
// with the null counted, so the entry after it is item 3.
TEST(ListItems, FromAFlatListing) {
    auto info = decodeYtInfo(flatList);
    ASSERT_TRUE(info);
    EXPECT_TRUE(isListInfo(*info));
    EXPECT_EQ(info->entriesSeen, 4);  // the null entry is no item
    const auto items = listItems(*info);
    const struct {
        std::int64_t index;
        std::string url, title, thumbnail;
        double duration;
    } want[] = {
        // The largest thumbnail, which comes last.
        {1, "https://www.example.com/watch?v=a", "الدرس الأول", "https://i.example.com/a/2.jpg", 605},
        // The null entry keeps its number: yt-dlp counts it in "--playlist-items".
        // Fields of the wrong type are left empty; the title is plain text.
        {3, "https://www.example.com/watch?v=c", "الدرس التالت", "", 0},
        // A link that is no web link: the item is fetched by its number.
        {4, "", "", "", 0},
        {5, "", "relative", "", 0},
    };
    // ASSERT stops here on a size mismatch, so the loop never indexes past items.
    ASSERT_EQ(items.size(), std::size(want));
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].index, want[i].index) << i;
        EXPECT_EQ(items[i].url, want[i].url) << i;
        EXPECT_EQ(items[i].title, want[i].title) << i;
        EXPECT_EQ(items[i].thumbnail, want[i].thumbnail) << i;
        EXPECT_EQ(items[i].duration, want[i].duration) << i;
    }
}

// These entries are full videos with formats and subtitles, not references. They are still
// numbered from 1 in their order and keep their titles, but carry no link.
TEST(ListItems, APageOfVideosIsFetchedByNumber) {
    auto info = decodeYtInfo(pageOfVideos);
    ASSERT_TRUE(info);
    const auto items = listItems(*info);
    ASSERT_EQ(items.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(items[i].index, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(items[i].url, "") << "a resolved video's url is its media file, not a page";
    }
    EXPECT_EQ(items[1].title, "Two videos (2)");
}

// Builds entriesCap + 250 reference entries. Only the first entriesCap are kept, yet entriesSeen
// counts all n. The last kept item's index equals entriesCap, so the first entries are the ones
// kept, numbered from 1.
TEST(ListItems, KeepsAtMostTheCapAndCountsTheRest) {
    std::string json = R"({"_type":"playlist","entries":[)";
    const size_t n = entriesCap + 250;
    for (size_t i = 0; i < n; ++i) {
        if (i) json += ',';
        json += R"({"_type":"url","url":"https://e.com/v)" + std::to_string(i) + R"(","title":"t"})";
    }
    json += "]}";
    auto info = decodeYtInfo(json);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->entries.size(), entriesCap);
    EXPECT_EQ(info->entriesSeen, static_cast<std::int64_t>(n));
    const auto items = listItems(*info);
    EXPECT_EQ(items.size(), entriesCap);
    EXPECT_EQ(items.back().index, static_cast<std::int64_t>(entriesCap));
}

// An "entries" that is an object or a string, or a "_type" that is not a string, makes decoding
// fail outright.
TEST(ListItems, EntriesMustBeAList) {
    for (const char* json : {R"({"_type":"playlist","entries":{}})", R"({"_type":"playlist","entries":"x"})",
                             R"({"_type":5,"entries":[]})"})
        EXPECT_FALSE(decodeYtInfo(json)) << json;
    // A null "entries", or one holding only non-objects, still decodes but counts no entries.
    for (const char* json : {R"({"_type":"playlist","entries":null})", R"({"_type":"playlist","entries":[1,"x",[]]})"}) {
        auto info = decodeYtInfo(json);
        ASSERT_TRUE(info) << json;
        EXPECT_EQ(info->entriesSeen, 0) << json;
    }
    // Without "entries", no type makes a list, not even "url".
    for (const char* json : {R"({"_type":"video","title":"x"})", R"({"title":"x"})", R"({"_type":"url"})"}) {
        auto one = decodeYtInfo(json);
        ASSERT_TRUE(one) << json;
        EXPECT_FALSE(isListInfo(*one)) << json;
    }
    // multi_video with entries also counts as a list.
    auto parts = decodeYtInfo(R"({"_type":"multi_video","entries":[{"title":"1"},{"title":"2"}]})");
    ASSERT_TRUE(parts);
    EXPECT_TRUE(isListInfo(*parts));
}

// The cases require 1 to 20 ASCII letters, digits or inner hyphens, with no leading hyphen, and
// not the word "all" in any case. Underscores, dots, commas, spaces, pipes, newlines and non-ASCII
// letters are refused.
TEST(SubtitleLang, AllowList) {
    const struct {
        const char* lang;
        bool ok;
    } cases[] = {
        {"ar", true},           {"ar-EG", true},          {"en-US", true},
        {"zh-Hans", true},      {"a", true},              {"12345678901234567890", true},
        {"123456789012345678901", false},                 {"", false},
        {"-ar", false},         // "all but ar" to yt-dlp
        {"all", false},         {"ALL", false},           {"live_chat", false},
        {"en.*", false},        {"ar,en", false},         {"ar en", false},
        {"ar\n", false},        {"ع", false},             {"--exec", false},
        {"en|ar", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSubtitleLang(c.lang), c.ok) << c.lang;
    // Arabic means "ar" in any case, alone or followed by a hyphen and a region. "arz", "ara" and
    // "en-ar" are not Arabic.
    for (const char* ar : {"ar", "AR", "ar-EG", "Ar-sa"}) EXPECT_TRUE(isArabicLang(ar)) << ar;
    for (const char* other : {"arz", "a", "", "en", "ara", "en-ar"}) EXPECT_FALSE(isArabicLang(other)) << other;
}

// The required order: own Arabic, then automatic Arabic, then own others, then automatic others,
// each group in the order offered. A code that fails isSubtitleLang is dropped. A repeat is
// dropped only when both language and kind match, so own "en" and automatic "en" both stay.
TEST(SubtitleChoices, ArabicFirstOwnBeforeAutomaticRestInTheSitesOrder) {
    const struct {
        const char* name;
        std::vector<YtSubtitle> offered;
        std::vector<std::string> want;  // lang, "+" for an automatic one
    } cases[] = {
        {"none", {}, {}},
        {"Arabic moves to the front",
         {{"en", "", false}, {"fr", "", false}, {"ar", "", false}},
         {"ar", "en", "fr"}},
        {"own Arabic, automatic Arabic, own others, automatic others",
         {{"en", "", false}, {"ar-EG", "", false}, {"de", "", true}, {"ar", "", true}, {"en", "", true}},
         {"ar-EG", "ar+", "en", "de+", "en+"}},
        {"codes that are no language are left out, repeats too",
         {{"live_chat", "", false}, {"all", "", false}, {"-en", "", false}, {"en", "", false}, {"en", "", false},
          {"ar\u202e", "", false}},
         {"en"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // Appending "+" for automatic tracks lets one string compare both language and kind.
        for (const auto& s : subtitleChoices(c.offered)) got.push_back(s.lang + (s.automatic ? "+" : ""));
        EXPECT_EQ(got, c.want) << c.name;
    }

    // Names are plain text of a bounded length.
    auto named = subtitleChoices({{"ar", "\u202eالعربية\n" + std::string(300, 'x'), false}});
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].name.substr(0, 14), "العربية");
    EXPECT_LE(named[0].name.size(), subtitleNameCap);

    // Many languages: at most the cap, and Arabic is among them.
    std::vector<YtSubtitle> many;
    // 401 automatic languages with "ar" offered last. The result is cut to subtitlesCap, and "ar"
    // still comes first.
    for (int i = 0; i < 400; ++i) many.push_back({"l" + std::to_string(i), "", true});
    many.push_back({"ar", "", true});
    auto capped = subtitleChoices(many);
    ASSERT_EQ(capped.size(), subtitlesCap);
    EXPECT_EQ(capped[0].lang, "ar");
}

// The folder the requests below name: absolute on this system.
std::string folder() { return isWindows ? R"("C:\\d")" : R"("/d")"; }

// The cases require "item" to be a whole number from 0 to 100000, with 0 when absent. "sub" must
// pass isSubtitleLang and "autoSub" must be a boolean. A null counts as absent. Any other type
// refuses the whole request.
TEST(DecodeDlReq, ItemAndSubtitle) {
    const struct {
        std::string members;
        bool ok;
        std::int64_t item;
        std::string sub;
        bool autoSub;
    } cases[] = {
        {"", true, 0, "", false},
        {R"("item":3,"sub":"ar","autoSub":true)", true, 3, "ar", true},
        {R"("item":null,"sub":null,"autoSub":null)", true, 0, "", false},
        {R"("sub":"ar-EG","autoSub":false)", true, 0, "ar-EG", false},
        {R"("item":100000)", true, 100000, "", false},
        {R"("item":100001)", false, 0, "", false},
        {R"("item":-1)", false, 0, "", false},
        {R"("item":1.5)", false, 0, "", false},
        {R"("item":"1")", false, 0, "", false},
        {R"("sub":"all")", false, 0, "", false},
        {R"("sub":"-ar")", false, 0, "", false},
        {R"("sub":"ar,en")", false, 0, "", false},
        {R"("sub":"en.*")", false, 0, "", false},
        {R"("sub":5)", false, 0, "", false},
        {R"("autoSub":1)", false, 0, "", false},
        {R"("autoSub":"true")", false, 0, "", false},
    };
    for (const auto& c : cases) {
        // folder() gives a JSON string holding an absolute path for this platform, because the
        // request's "dir" is checked for that.
        std::string body = R"({"url":"https://a/l","kind":"video","value":"best","dir":)" + folder();
        if (!c.members.empty()) body += "," + c.members;
        body += "}";
        auto r = decodeDlReq(body);
        // Refused bodies skip the field checks below via continue.
        ASSERT_EQ(r.has_value(), c.ok) << body;
        if (!r) continue;
        EXPECT_EQ(r->item, c.item) << body;
        EXPECT_EQ(r->sub, c.sub) << body;
        EXPECT_EQ(r->autoSub, c.autoSub) << body;
    }
}

// The top-level "title" and "item" are not used for the items. Each item takes "kind", "value",
// "compress", "sub" and "autoSub" from the top level.
TEST(DecodeDlListReq, OneRequestPerItem) {
    const std::string head = R"({"url":"https://site/list?x=1","kind":"video","value":"720","compress":2,)"
                             R"("sub":"ar","autoSub":true,"dir":)" +
                             folder() + R"(,"title":"ignored","item":7,"items":)";
    // The first item's title carries a direction mark, the second a javascript: thumbnail, and the
    // third an unknown member and no url.
    auto r = decodeDlListReq(head + R"([
        {"index":1,"url":"","title":"الأول\u202e","thumbnail":"https://t/1.jpg","duration":5},
        {"index":2,"url":"https://site/watch?v=2","title":"التاني","thumbnail":"javascript:x"},
        {"index":3,"title":"التالت","other":[1]}]})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    const struct {
        std::string url;
        std::int64_t item;
        std::string title, thumbnail;
    } want[] = {
        {"https://site/list?x=1", 1, "الأول", "https://t/1.jpg"},
        {"https://site/watch?v=2", 0, "التاني", ""},  // its own link: one video
        {"https://site/list?x=1", 3, "التالت", ""},
    };
    // An item with an empty or missing url downloads the list link with its own index as item. An
    // item with its own web link becomes a single download with item 0. Titles lose direction
    // marks, and a thumbnail that is not a web link is dropped.
    for (size_t i = 0; i < 3; ++i) {
        const DlReq& q = (*r)[i];
        EXPECT_EQ(q.url, want[i].url) << i;
        EXPECT_EQ(q.item, want[i].item) << i;
        EXPECT_EQ(q.title, want[i].title) << i;
        EXPECT_EQ(q.thumbnail, want[i].thumbnail) << i;
        EXPECT_EQ(q.kind, "video") << i;
        EXPECT_EQ(q.value, "720") << i;
        EXPECT_EQ(q.compress, 2) << i;
        EXPECT_EQ(q.sub, "ar") << i;
        EXPECT_TRUE(q.autoSub) << i;
    }

    // Refused: "items" that is not a non-empty array of objects, an index that is missing, not an
    // integer, below 1 or above 100000, a url that is neither empty nor a web link (a leading
    // space too), a title that is not a string, and a null element.
    const char* refused[] = {
        R"([])",
        R"(null)",
        R"({"index":1})",
        R"([1])",
        R"([{"index":0}])",
        R"([{"index":-2}])",
        R"([{}])",
        R"([{"index":100001}])",
        R"([{"index":1,"url":"ftp://x"}])",
        R"([{"index":1,"url":"--exec=x"}])",
        R"([{"index":1,"url":" https://x"}])",
        R"([{"index":1.5}])",
        R"([{"index":1,"title":5}])",
        R"([{"index":1},null])",
    };
    for (const char* items : refused) EXPECT_FALSE(decodeDlListReq(head + items + "}")) << items;
    // "dir", "sub" and "compress" may be left out of a list request.
    EXPECT_TRUE(decodeDlListReq(R"({"url":"https://a","kind":"video","value":"best","items":[{"index":1}]})"));
    // The common members are checked as for one download.
    for (const char* common : {R"("url":"ftp://a","kind":"video","value":"best")",
                               R"("url":"https://a","kind":"video","value":"x")",
                               R"("url":"https://a","kind":"video","value":"best","sub":"all")",
                               R"("url":"https://a","kind":"video","value":"best","dir":"rel")"})
        EXPECT_FALSE(decodeDlListReq(std::string("{") + common + R"(,"items":[{"index":1}]})")) << common;

    // More items than one request may carry.
    std::string many = R"({"url":"https://a","kind":"audio","value":"mp3","items":[)";
    // The loop runs from 0 through listRequestCap, so it builds listRequestCap + 1 items.
    for (size_t i = 0; i <= listRequestCap; ++i) many += std::string(i ? "," : "") + R"({"index":1})";
    EXPECT_FALSE(decodeDlListReq(many + "]}"));
}

}  // namespace
}  // namespace dv
