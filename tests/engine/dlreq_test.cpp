#include "engine/dlreq.h"

#include <gtest/gtest.h>

namespace dv {
namespace {

TEST(DecodeDlReq, ReadsAllFields) {
    auto r = decodeDlReq(
        R"({"url":"https://example.com/v?id=1","kind":"video","value":"1080","dir":"C:\\تنزيلات",)"
        R"("compress":2,"duration":12.5,"other":[1]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->URL, "https://example.com/v?id=1");
    EXPECT_EQ(r->Kind, "video");
    EXPECT_EQ(r->Value, "1080");
    EXPECT_EQ(r->Dir, "C:\\تنزيلات");
    EXPECT_EQ(r->Compress, 2);
    EXPECT_EQ(r->Duration, 12.5);
}

TEST(DecodeDlReq, AcceptsAndRefuses) {
    const struct {
        const char* body;
        bool ok;
        std::int64_t compress;
    } cases[] = {
        {R"({"url":"http://a"})", true, 0},
        {R"({"url":"https://a","compress":0})", true, 0},
        {R"({"url":"https://a","compress":null})", true, 0},
        {R"({"url":"https://a","compress":-1})", true, -1},
        {R"({"url":"https://a","compress":3})", true, 3},
        {R"({"url":"http://"})", true, 0},
        {R"({"url":"https://a","kind":null,"dir":null,"duration":null})", true, 0},
        {R"({"URL":"https://a"})", false, 0},  // keys are matched exactly
        {R"({})", false, 0},
        {R"({"kind":"video"})", false, 0},
        {R"({"url":""})", false, 0},
        {R"({"url":null})", false, 0},
        {"", false, 0},
        {"not json", false, 0},
        {R"([{"url":"https://a"}])", false, 0},
        {"null", false, 0},
        {R"({"url":"https://a","compress":2.5})", false, 0},
        {R"({"url":"https://a","compress":"2"})", false, 0},
        {R"({"url":"https://a","compress":2.0})", false, 0},
        {R"({"url":"https://a","duration":"12"})", false, 0},
        {R"({"url":"https://a","dir":5})", false, 0},
        {R"({"url":5})", false, 0},
        {R"({"url":"ftp://a"})", false, 0},
        {R"({"url":"HTTPS://a"})", false, 0},
        {R"({"url":"Http://a"})", false, 0},
        {R"({"url":" https://a"})", false, 0},
        {R"({"url":"--exec=x"})", false, 0},
        {R"({"url":"https:/a"})", false, 0},
    };
    for (const auto& c : cases) {
        auto r = decodeDlReq(c.body);
        EXPECT_EQ(r.has_value(), c.ok) << c.body;
        if (r) {
            EXPECT_EQ(r->Compress, c.compress) << c.body;
        }
    }
}

}  // namespace
}  // namespace dv
