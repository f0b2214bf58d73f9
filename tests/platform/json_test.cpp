/*
 * Tests encodeJson's written form and parseJson's strictness. It also tests FieldDecoder, which
 * binds named fields to variables and makes decode return false on a mistyped field. Json is
 * written with its keys sorted, OrderedJson in insertion order.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

namespace dv {
namespace {

TEST(Json, WrittenForm) {
    EXPECT_EQ(encodeJson(Json{{"ok", true}}), "{\"ok\":true}");
    // Map keys sorted, record fields in order.
    EXPECT_EQ(encodeJson(Json{{"b", 1}, {"a", 2}}), "{\"a\":2,\"b\":1}");
    EXPECT_EQ(encodeJson(OrderedJson{{"b", 1}, {"a", 2}}), "{\"b\":1,\"a\":2}");
    // Markup characters escaped, Arabic left as UTF-8.
    EXPECT_EQ(encodeJson(Json("<a>&\"\\\n")), "\"\\u003ca\\u003e\\u0026\\\"\\\\\\n\"");
    EXPECT_EQ(encodeJson(Json("مقدرتش")), "\"مقدرتش\"");
    EXPECT_EQ(encodeJson(Json("\xe2\x80\xa8")), "\"\\u2028\"");
    EXPECT_EQ(encodeJson(Json(std::string("\x01", 1))), "\"\\u0001\"");
}

// Each double is written in the shortest text that reads back to the same value.
// 33.333333333333336 needs all its digits, 1e21 switches to exponent form, and 123456789012 stays
// in plain digits.
TEST(Json, NumbersInShortestExactForm) {
    const std::pair<double, const char*> cases[] = {
        {99.0, "99"}, {0.0, "0"}, {99.5, "99.5"}, {0.1, "0.1"}, {-3.0, "-3"},
        {33.333333333333336, "33.333333333333336"}, {1e21, "1e+21"}, {1e-7, "1e-7"},
        {123456789012.0, "123456789012"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(encodeJson(Json(v)), want);
    EXPECT_EQ(encodeJson(Json(std::int64_t{-5})), "-5");
}

TEST(Json, StrictFieldDecoding) {
    struct Case {
        const char* text;
        bool ok;
        std::string s;
        std::int64_t i;
    };
    // An integer field accepts only a JSON integer that fits in int64, so 2.0, "2" and a 20-digit
    // number fail. A null value or a missing key keeps the defaults. A top-level null decodes and
    // an array does not, and unknown keys are skipped.
    const Case cases[] = {
        {R"({"s":"x","i":3})", true, "x", 3},
        {R"({"s":null,"i":null})", true, "", 0},
        {R"({})", true, "", 0},
        {R"(null)", true, "", 0},
        {R"({"i":2.5})", false, "", 0},
        {R"({"i":2.0})", false, "", 0},
        {R"({"i":"2"})", false, "", 0},
        {R"({"s":5})", false, "", 0},
        {R"({"i":99999999999999999999})", false, "", 0},
        {R"([1])", false, "", 0},
        {R"({"other":[1,2],"s":"y"})", true, "y", 0},
    };
    for (const auto& c : cases) {
        std::string s;
        std::int64_t i = 0;
        auto v = parseJson(c.text);
        ASSERT_TRUE(v) << c.text;
        bool ok = FieldDecoder().text("s", s).integer("i", i).decode(*v);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s, c.s) << c.text;
            EXPECT_EQ(i, c.i) << c.text;
        }
    }
    // parseJson fails on a trailing comma, on empty text and on anything after the value.
    EXPECT_FALSE(parseJson(R"({"a":1,})"));
    EXPECT_FALSE(parseJson(""));
    EXPECT_FALSE(parseJson("{} x"));
}

TEST(Json, CaseInsensitiveKeysWhenAsked) {
    std::string dir;
    // With true, "DIR" fills "dir". With false, the key is not matched, yet decode still succeeds
    // and leaves the variable empty.
    ASSERT_TRUE(FieldDecoder(true).text("dir", dir).decode(*parseJson(R"({"DIR":"x"})")));
    EXPECT_EQ(dir, "x");
    dir.clear();
    ASSERT_TRUE(FieldDecoder(false).text("dir", dir).decode(*parseJson(R"({"DIR":"x"})")));
    EXPECT_EQ(dir, "");
}

}  // namespace
}  // namespace dv
