#include "engine/link_intake.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dv {
namespace {

// Punctuation closing a sentence, such as ".", "،", ")" or "»", is cut. Parentheses that pair up
// inside the path are kept. A bare host needs a dot, a path and a top-level name. Schemes other
// than http and https are refused, as are file paths.
TEST(LinkFromPaste, TakesTheLinkPeoplePaste) {
    const struct {
        const char* text;
        std::optional<std::string> want;
    } cases[] = {
        {"https://example.com/v?id=1", "https://example.com/v?id=1"},
        {"  https://example.com/v  \n", "https://example.com/v"},
        {"HTTPS://Example.com/V", "https://Example.com/V"},  // only the scheme changes case
        {"hTtP://a.com/x", "http://a.com/x"},
        // Share text: the first link, without the sentence around it.
        {"شوف الفيديو ده https://www.example.com/watch?v=abc123 جامد جدا", "https://www.example.com/watch?v=abc123"},
        {"شوف الفيديو ده: https://a.com/x. وده كمان https://b.com/y", "https://a.com/x"},
        {"(https://a.com/x)", "https://a.com/x"},
        {"«https://a.com/x»", "https://a.com/x"},
        {"https://a.com/x،", "https://a.com/x"},
        {"https://en.wikipedia.org/wiki/Film_(2020)", "https://en.wikipedia.org/wiki/Film_(2020)"},
        {"\xE2\x80\x8Fhttps://a.com/x\xE2\x80\x8F", "https://a.com/x"},  // right-to-left marks around it
        {"https://a.com/x\xC2\xA0more", "https://a.com/x"},              // a no-break space ends it
        {"Watch:https://a.com/x", "https://a.com/x"},
        // A bare host with a dot and a path.
        {"www.example.com/watch?v=1", "https://www.example.com/watch?v=1"},
        {"شوف ده youtu.be/abc", "https://youtu.be/abc"},
        {"example.com:8080/v", "https://example.com:8080/v"},
        // Refused as before.
        {"", std::nullopt},
        {"مرحبا", std::nullopt},
        {"example.com", std::nullopt},       // no path
        {"localhost/x", std::nullopt},       // no dot
        {"1.2/x", std::nullopt},             // no top-level name
        {"ftp://a.com/x", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"--exec=x", std::nullopt},
        {"-x.com/y", std::nullopt},
        {"https://", std::nullopt},
        {"https:///etc/passwd", std::nullopt},
        {"/home/u/a.mp4", std::nullopt},
        {"C:\\a.b\\c", std::nullopt},
    };
    // The input is printed with any failure, since the cases have no names.
    for (const auto& c : cases) EXPECT_EQ(linkFromPaste(c.text), c.want) << c.text;
}

// Even when the text or path contains dashes, whatever comes out begins with its scheme, so it
// never starts with "-".
TEST(LinkFromPaste, WhatComesOutNeverReadsAsAnOption) {
    for (const char* text : {"-https://a.com/x", "--https://a.com/x", "x https://a.com/--exec", "www.a.com/-x"}) {
        auto link = linkFromPaste(text);
        ASSERT_TRUE(link) << text;
        EXPECT_TRUE(link->rfind("https://", 0) == 0 || link->rfind("http://", 0) == 0) << *link;
    }
}

}  // namespace
}  // namespace dv
