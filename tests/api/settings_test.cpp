// The settings' wire form: a subset changes only what it names; a value of
// the wrong type or out of range refuses the whole request.
#include "api/settings.h"

#include <gtest/gtest.h>

#include "platform/messages.h"

namespace dv {
namespace {

TEST(Settings, ASubsetChangesWhatItNamesAndBadValuesRefuse) {
    const Settings base;
    const struct {
        const char* body;
        bool ok;
        int atOnce;
        std::int64_t speedLimit;
        const char* theme;
    } cases[] = {
        {"{}", true, 3, 0, "dark"},
        {R"({"atOnce":1})", true, 1, 0, "dark"},
        {R"({"atOnce":6,"speedLimit":500,"theme":"system"})", true, 6, 500, "system"},
        {R"({"theme":"light","unknown":1})", true, 3, 0, "light"},
        {R"({"atOnce":0})", false, 0, 0, ""},
        {R"({"atOnce":7})", false, 0, 0, ""},
        {R"({"atOnce":2.5})", false, 0, 0, ""},
        {R"({"atOnce":"3"})", false, 0, 0, ""},
        {R"({"atOnce":4294967299})", false, 0, 0, ""},
        {R"({"speedLimit":-1})", false, 0, 0, ""},
        {R"({"speedLimit":2000000})", false, 0, 0, ""},
        {R"({"theme":"blue"})", false, 0, 0, ""},
        {R"({"largeText":1})", false, 0, 0, ""},
        {"[]", false, 0, 0, ""},
        {"not json", false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        auto s = decodeSettings(c.body, base);
        ASSERT_EQ(s.has_value(), c.ok) << c.body;
        if (!s) continue;
        EXPECT_EQ(s->atOnce, c.atOnce) << c.body;
        EXPECT_EQ(s->speedLimit, c.speedLimit) << c.body;
        EXPECT_EQ(s->theme, c.theme) << c.body;
    }
    auto flags = decodeSettings(R"({"largeText":true,"clipboardOffer":true})", base);
    ASSERT_TRUE(flags);
    EXPECT_TRUE(flags->largeText);
    EXPECT_TRUE(flags->clipboardOffer);
    // The full form reads back as itself.
    auto again = decodeSettings(encodeJson(settingsJson(*flags)), Settings{});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->largeText);
}

// A save that fails answers its sentence, not the settings it was given,
// and the saved settings stay as they were; a save that works answers them.
TEST(Settings, ASaveThatFailsAnswersItsErrorNotTheNewSettings) {
    for (const bool works : {true, false}) {
        Settings stored;
        SettingsHooks hooks{[&] { return stored; }, [&](const Settings& s) -> Status {
                                if (!works) return Error{std::string(msg::settingsNotSaved), ErrorKind::Other, "EISDIR"};
                                stored = s;
                                return {};
                            }};
        Request req;
        req.method = "POST";
        req.body = R"({"speedLimit":700})";
        Reply rep;
        settingsHandler(hooks)(req, rep);
        EXPECT_EQ(rep.status, 200) << works;
        auto doc = parseJson(rep.body);
        ASSERT_TRUE(doc && doc->is_object()) << rep.body;
        if (works) {
            EXPECT_EQ((*doc)["speedLimit"], 700) << rep.body;
            EXPECT_FALSE(doc->contains("error")) << rep.body;
        } else {
            EXPECT_EQ((*doc)["error"], std::string(msg::settingsNotSaved)) << rep.body;
            EXPECT_FALSE(doc->contains("speedLimit")) << rep.body;
            EXPECT_EQ(rep.body.find("EISDIR"), std::string::npos) << "the system's words stay out of the sentence";
        }
        EXPECT_EQ(stored.speedLimit, works ? 700 : 0);
    }
}

}  // namespace
}  // namespace dv
