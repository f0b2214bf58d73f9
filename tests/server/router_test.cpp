/*
 * Tests the router's dispatch rules, the page and font handlers, the token and host checks, and
 * finishReply's header rules, mostly through a RouterTest fixture with two routes. Requests are
 * built by a small helper and sent through Router::dispatch. The cases show the order of the
 * checks: a disallowed method is answered before an unclean path is redirected, and the redirect
 * comes before the token check. Replies are checked down to their status, body and headers.
 */
#include "server/router.h"

#include <gtest/gtest.h>

#include <algorithm>


#include "server/auth.h"
#include "server/pages.h"
#include "server/replies.h"

namespace dv {
namespace {

Request get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request r;
    r.method = "GET";
    r.target = target;
    size_t q = target.find('?');
    // Only the path before '?' is percent-decoded; the query stays raw, so Request::query does its
    // own decoding (see QueryValuesAreDecoded).
    r.path = percentDecode(target.substr(0, q), false);
    if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
    r.headers = std::move(headers);
    return r;
}

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        accessToken = "0123456789abcdef0123456789abcdef";
        // Names the lookup does not know give nullopt, and a request for one such as "/nothing"
        // ends as 404.
        router_.handle("/", pageHandler([this](std::string_view n) -> std::optional<std::string_view> {
            if (n == "index.html") return page_;
            if (n == "Cairo.ttf") return font_;
            return std::nullopt;
        }));
        router_.handle("/api/ping", auth([](const Request&, Reply& r) { jsonOut(r, Json{{"ok", true}}); }));
    }
    Reply run(const Request& req) {
        Reply rep;
        router_.dispatch(req, rep);
        return rep;
    }
    Router router_;
    std::string page_ = "<p style=\"a:b\">x</p><style>p{}</style><script>const T=''</script>";
    // 4 bytes plus 96 'f' bytes make 100 in all, which is why every Content-Range below ends in
    // /100.
    std::string font_ = std::string("\x00\x01\x00\x00", 4) + std::string(96, 'f');
};

TEST_F(RouterTest, TokenCheck) {
    EXPECT_EQ(run(get("/api/ping")).status, 403);
    // The upper-case token is refused because the comparison is exact, while the lower-case header
    // name "x-dv" below is accepted.
    Reply bad = run(get("/api/ping", {{"X-DV", "0123456789ABCDEF0123456789ABCDEF"}}));
    EXPECT_EQ(bad.status, 403);
    EXPECT_EQ(bad.body, "forbidden\n");
    EXPECT_EQ(bad.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(bad.header("X-Content-Type-Options"), "nosniff");
    Reply ok = run(get("/api/ping", {{"x-dv", accessToken}}));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"ok\":true}\n");
    EXPECT_EQ(ok.header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(RouterTest, UnknownAndNearMissPathsAre404) {
    // Matching is exact: a trailing slash or another letter case finds no route.
    for (const char* p : {"/api/ping/", "/API/PING", "/api/nothing", "/nothing", "/Cairo.ttf/"}) {
        Reply r = run(get(p, {{"X-DV", accessToken}}));
        EXPECT_EQ(r.status, 404) << p;
        EXPECT_EQ(r.body, "404 page not found\n") << p;
    }
}

TEST_F(RouterTest, UncleanPathsRedirectBeforeTheTokenCheck) {
    const std::pair<const char*, const char*> cases[] = {
        {"/api/../api/ping", "/api/ping"}, {"//api//ping", "/api/ping"},
        {"/./index.html?x=1", "/index.html?x=1"}, {"/a/./b/", "/a/b/"},
    };
    for (auto [in, want] : cases) {
        // No token is sent, yet the reply is 301, so the redirect comes before the token check;
        // the query survives into Location.
        Reply r = run(get(in));
        EXPECT_EQ(r.status, 301) << in;
        EXPECT_EQ(r.header("Location"), want) << in;
    }
}

TEST_F(RouterTest, HostilePathsRedirectWithinTheProgram) {
    // path as decoded, raw query, Location
    const struct {
        const char* path;
        const char* query;
        const char* location;
    } cases[] = {
        {"//\r\nX-Injected: 1", "", "/%0D%0AX-Injected%3A%201"},
        {"//\\evil.example:8080/index.html", "", "/%5Cevil.example%3A8080/index.html"},
        {"/./\\\\evil.example", "", "/%5C%5Cevil.example"},
        {"//<b>\"x\"</b>", "", "/%3Cb%3E%22x%22%3C/b%3E"},
        {"/./\xd8\xaf", "", "/%D8%AF"},
        {"//x", "a=%0d%0a&b=\"><b>", "/x?a=%0d%0a&b=%22%3E%3Cb%3E"},
        {"//x", "\\\\evil#", "/x?%5C%5Cevil%23"},
    };
    for (const auto& c : cases) {
        Request req = get("/");
        // The path is set directly because get() would decode it; each Location starts with one
        // '/' followed by neither '/' nor '\', and carries CR, LF, ':', space, '\', quotes, angle
        // brackets, '#' and non-ASCII bytes only percent-encoded.
        req.path = c.path;
        req.rawQuery = c.query;
        Reply r = run(req);
        EXPECT_EQ(r.status, 301) << c.path;
        EXPECT_EQ(r.header("Location"), c.location) << c.path;
        EXPECT_TRUE(headersSafe(r)) << c.path;
        // The body's only markup is the link itself.
        EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '<'), 2) << r.body;
        // Two '<' are the opening and closing tag of the link; the first quote after the start is
        // the one closing its attribute, so nothing in the Location value breaks out of it.
        EXPECT_EQ(r.body.find('"', 9), r.body.find("\">")) << r.body;
    }
}

TEST_F(RouterTest, MethodsOtherThanGetHeadPostAre405Everywhere) {
    // "get" in lower case is refused, so method names are case-sensitive; "//api//ping" also gets
    // 405, so the method check comes before the redirect.
    for (const char* m : {"PUT", "DELETE", "TRACE", "OPTIONS", "PATCH", "CONNECT", "get"}) {
        for (const char* p : {"/", "/index.html", "/Cairo.ttf", "/api/ping", "/nothing", "//api//ping"}) {
            Request req = get(p, {{"X-DV", accessToken}});
            req.method = m;
            Reply r = run(req);
            EXPECT_EQ(r.status, 405) << m << " " << p;
            EXPECT_EQ(r.header("Allow"), "GET, HEAD, POST") << m << " " << p;
        }
    }
    for (const char* m : {"GET", "HEAD", "POST"}) {
        Request req = get("/api/ping", {{"X-DV", accessToken}});
        req.method = m;
        EXPECT_EQ(run(req).status, 200) << m;
    }
}

TEST_F(RouterTest, ThePageHoldsNoTokenAndCarriesThePagePolicy) {
    for (const char* p : {"/", "/index.html"}) {
        // The page needs no token.
        Reply r = run(get(p));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, page_);
        EXPECT_EQ(r.body.find(accessToken), std::string::npos);
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(r.header("Content-Security-Policy"), pagePolicy);
    }
}

TEST(PagePolicy, ScriptsAndStylesOnlyAsFilesOfThePagesOwnOrigin) {
    for (const char* part : {"default-src 'self'", "script-src 'self';", "style-src 'self';", "frame-ancestors 'none'",
                             "object-src 'none'", "base-uri 'none'"})
        EXPECT_NE(pagePolicy.find(part), std::string_view::npos) << part;
    // No 'unsafe-' keywords, no hash sources and no wildcard may appear.
    for (const char* loose : {"unsafe-", "sha256-", "*"}) EXPECT_EQ(pagePolicy.find(loose), std::string_view::npos) << loose;
}

TEST(FinishReply, SecurityHeadersOnEveryReplyAndNoLineBreaksInHeaders) {
    Reply plain;
    jsonOut(plain, Json{{"ok", true}});
    finishReply(plain);
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("Content-Security-Policy"), basePolicy);
    EXPECT_EQ(plain.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(plain.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(plain.header("Referrer-Policy"), "no-referrer");

    Reply own;
    own.setHeader("Content-Security-Policy", "default-src 'none'");
    finishReply(own);
    EXPECT_EQ(own.header("Content-Security-Policy"), "default-src 'none'");

    // Cases: CR LF in a value, a lone LF, a NUL in a value, CR LF in a name, a space in a name, a
    // colon in a name, an empty name.
    const std::pair<std::string, std::string> unsafe[] = {
        {"Location", "/a\r\nX-Injected: 1"}, {"Location", "/a\nb"}, {"X-A", std::string("a\0b", 3)},
        {"X-A\r\nX-B", "1"}, {"X A", "1"}, {"X-A:", "1"}, {"", "1"},
    };
    for (const auto& [k, v] : unsafe) {
        Reply r;
        r.status = 301;
        r.headers.emplace_back(k, v);
        r.body = "moved";
        EXPECT_FALSE(headersSafe(r)) << k;
        // finishReply replaces any reply with an unsafe header by a 500 "internal error" that
        // still carries the security headers.
        finishReply(r);
        EXPECT_EQ(r.status, 500) << k;
        EXPECT_EQ(r.body, "internal error\n");
        EXPECT_TRUE(headersSafe(r)) << k;
        EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    }
}

TEST_F(RouterTest, FontWithByteRanges) {
    Reply whole = run(get("/Cairo.ttf"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, font_);
    EXPECT_EQ(whole.header("Content-Type"), "font/ttf");
    // No Last-Modified header is sent for the font.
    EXPECT_EQ(whole.header("Last-Modified"), "");

    struct Case {
        const char* range;
        int status;
        std::string body;
        const char* contentRange;
    };
    const Case cases[] = {
        {"bytes=0-3", 206, font_.substr(0, 4), "bytes 0-3/100"},
        {"bytes=96-", 206, font_.substr(96), "bytes 96-99/100"},
        {"bytes=-2", 206, font_.substr(98), "bytes 98-99/100"},
        {"bytes=90-500", 206, font_.substr(90), "bytes 90-99/100"},
        {"bytes=100-", 416, "invalid range: failed to overlap\n", "bytes */100"},
        {"items=0-1", 200, font_, ""},
    };
    for (const auto& c : cases) {
        Reply r = run(get("/Cairo.ttf", {{"Range", c.range}}));
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.body, c.body) << c.range;
        EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range;
    }
}

TEST(Auth, HostAndToken) {
    EXPECT_TRUE(hostAllowed("127.0.0.1:8080", 8080));
    EXPECT_TRUE(hostAllowed("localhost:8080", 8080));
    for (const char* h : {"", "127.0.0.1", "127.0.0.1:8081", "evil.example:8080", "LOCALHOST:8080", "[::1]:8080"})
        EXPECT_FALSE(hostAllowed(h, 8080)) << h;
    std::string t = newToken();
    EXPECT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(t, newToken());
    EXPECT_TRUE(constantTimeEqual(t, t));
    // Strings of different length compare unequal.
    EXPECT_FALSE(constantTimeEqual(t, t.substr(0, 31)));
}

TEST(Request, QueryValuesAreDecoded) {
    // url appears twice and the first value wins; "+" decodes to a space; missing and empty keys
    // both give "".
    Request r = get("/api/info?url=https%3A%2F%2Fx.test%2Fa%3Fb%3D1&mode=file&url=second&e=");
    EXPECT_EQ(r.query("url"), "https://x.test/a?b=1");
    EXPECT_EQ(r.query("mode"), "file");
    EXPECT_EQ(r.query("e"), "");
    EXPECT_EQ(r.query("missing"), "");
    EXPECT_EQ(get("/x?p=%D8%AF+a").query("p"), "د a");
}

}  // namespace
}  // namespace dv
