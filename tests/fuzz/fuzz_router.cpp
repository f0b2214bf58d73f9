// What the server does with a request before any API logic: the method
// check, the path's clean form and the redirect to it (whose Location and
// body must stay harmless whatever the path), routing, the page handler over
// a small in-memory tree, percent-decoding of queries, and byte ranges.
//
// The input is cut into pieces by FuzzedDataProvider: a method choice, a
// path, a query, a query name, a Range header and a text to percent-decode.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "server/http.h"
#include "server/pages.h"
#include "server/replies.h"
#include "server/router.h"

namespace {

const std::string kFont = [] {
    std::string s("\x00\x01\x00\x00", 4);
    for (int i = 0; s.size() < 100; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}();

// std::less<> makes the map transparent, so lookup can search by string_view without building a
// std::string.
const std::map<std::string, std::string, std::less<>> kTree = {
    {"index.html", "<!doctype html><p style=\"a:b\"><script>const T=\"\";</script>"},
    {"Cairo.ttf", kFont},
    {"css/site.css", "body{}"},
};

// The view points into kTree's stored value, which lives as long as the program.
std::optional<std::string_view> lookup(std::string_view name) {
    auto it = kTree.find(name);
    if (it == kTree.end()) return std::nullopt;
    return std::string_view(it->second);
}

// Splits after the leading '/', so the caller must pass a rooted path. A trailing '/' gives a
// final empty element: "/a/b/" gives "a", "b", "" and "/" gives one "".
std::vector<std::string> elements(const std::string& p) {
    std::vector<std::string> out;
    size_t begin = 1;
    while (begin <= p.size()) {
        size_t end = p.find('/', begin);
        if (end == std::string::npos) end = p.size();
        out.push_back(p.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

// Whatever the input, the clean form is rooted, has no empty, "." or ".." elements, and cleaning
// it again changes nothing.
void checkClean(const std::string& p) {
    const std::string c = dv::cleanUrlPath(p);
    FUZZ_CHECK(!c.empty() && c[0] == '/');
    FUZZ_CHECK(c.find("//") == std::string::npos);
    for (const std::string& e : elements(c)) FUZZ_CHECK(e != "." && e != "..");
    FUZZ_CHECK(dv::cleanUrlPath(c) == c);
    // A folder stays a folder.
    if (c != "/" && !p.empty() && p.back() == '/') FUZZ_CHECK(c.back() == '/');
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Escapes every byte, even letters and digits, with uppercase hex, and never emits '+', so
// decoding it must give back the original bytes in both modes: "ab" becomes "%61%62".
std::string encodeAll(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

void checkDecode(std::string_view s) {
    for (bool plus : {false, true}) {
        const std::string d = dv::percentDecode(s, plus);
        FUZZ_CHECK(d.size() <= s.size());
        bool plain = s.find('%') == std::string_view::npos;
        // The unchanged-text check is made only with plus off, since with it on a '+' need not
        // survive.
        if (plain && !plus) FUZZ_CHECK(d == s);
        // Count: every valid escape takes three bytes down to one.
        size_t escapes = 0;
        // Scans left to right and skips the two digits after a match, so "%%41" counts one escape
        // (at index 1), and a short tail like "%4" or a bad one like "%zz" counts none and keeps
        // its three or two bytes.
        for (size_t i = 0; i + 2 < s.size(); ++i)
            if (s[i] == '%' && isHex(s[i + 1]) && isHex(s[i + 2])) {
                ++escapes;
                i += 2;
            }
        FUZZ_CHECK(d.size() == s.size() - 2 * escapes);
        FUZZ_CHECK(dv::percentDecode(encodeAll(s), plus) == s);
    }
}

void checkQuery(const std::string& rawQuery, const std::string& name, const std::string& value) {
    dv::Request r;
    r.rawQuery = rawQuery;
    (void)r.query(name);
    // A parameter put in front, fully escaped, is found whatever follows.
    if (!name.empty()) {
        // The Range text is reused as the value. Since the escaped pair comes first, query must
        // return the first parameter of that name even when rawQuery repeats it.
        r.rawQuery = encodeAll(name) + "=" + encodeAll(value) + "&" + rawQuery;
        FUZZ_CHECK(r.query(name) == value);
    }
}

void checkRange(const std::string& range) {
    const std::string_view file(kFont);
    dv::Request req;
    req.method = "GET";
    req.path = "/Cairo.ttf";
    req.headers.emplace_back("range", range);
    dv::Reply rep;
    // Served under the name "Cairo.ttf", so the content type is taken from the ".ttf" name.
    dv::serveContent(req, rep, "Cairo.ttf", file);
    FUZZ_CHECK(rep.status == 200 || rep.status == 206 || rep.status == 416);
    if (rep.status != 416) FUZZ_CHECK(rep.header("Content-Type") == "font/ttf");
    if (range.empty()) FUZZ_CHECK(rep.status == 200);
    if (rep.status == 200) FUZZ_CHECK(rep.body == file);
    if (rep.status == 416) FUZZ_CHECK(rep.header("Content-Range") == "bytes */100");
    if (rep.status == 206) {
        const std::string cr = rep.header("Content-Range");
        unsigned long long a = 0, b = 0, total = 0;
        int used = 0;
        // %n stores how many characters were consumed and does not count toward sscanf's return,
        // so the result is 3; matching it to cr.size() rules out trailing text.
        FUZZ_CHECK(std::sscanf(cr.c_str(), "bytes %llu-%llu/%llu%n", &a, &b, &total, &used) == 3);
        FUZZ_CHECK(static_cast<size_t>(used) == cr.size());
        FUZZ_CHECK(total == 100 && a <= b && b < 100);
        // The range is inclusive: "bytes 0-9/100" must carry the first 10 bytes, b - a + 1.
        FUZZ_CHECK(rep.body == file.substr(a, b - a + 1));
    }
}

void checkDispatch(const std::string& method, const std::string& path, const std::string& rawQuery) {
    // Built once on first call and shared by every later input; the checks below follow the order
    // the router must apply: method, clean path, API route, index, then files.
    static const dv::Router router = [] {
        dv::Router r;
        r.handle("/api/ping", [](const dv::Request&, dv::Reply& rep) {
            rep.status = 200;
            rep.body = "pong";
        });
        r.handle("/", dv::pageHandler(lookup));
        return r;
    }();
    dv::Request req;
    req.method = method;
    req.path = path;
    req.rawQuery = rawQuery;
    req.target = path + (rawQuery.empty() ? "" : "?" + rawQuery);
    dv::Reply rep;
    router.dispatch(req, rep);
    // Every reply, whatever its status, must have headers that pass headersSafe.
    FUZZ_CHECK(dv::headersSafe(rep));

    // The method match is exact: "get" in lowercase, like PUT or TRACE, must get 405.
    if (method != "GET" && method != "HEAD" && method != "POST") {
        FUZZ_CHECK(rep.status == 405);
        return;
    }
    const std::string clean = dv::cleanUrlPath(path);
    if (clean != path) {
        FUZZ_CHECK(rep.status == 301);
        const std::string loc = rep.header("Location");
        // Rooted, never scheme-relative, nothing a browser would read as a
        // host or the end of an attribute, and the clean path once decoded.
        FUZZ_CHECK(loc.size() >= 1 && loc[0] == '/' && (loc.size() == 1 || loc[1] != '/'));
        for (char c : loc) {
            const auto u = static_cast<unsigned char>(c);
            FUZZ_CHECK(u > 0x20 && u < 0x7f && c != '\\' && c != '"' && c != '<' && c != '>' && c != '\'');
        }
        const size_t q = loc.find('?');
        FUZZ_CHECK(dv::percentDecode(loc.substr(0, q), false) == clean);
        // The Location carries a query exactly when the request had one.
        FUZZ_CHECK((q == std::string::npos) == rawQuery.empty());
        // The body holds the link and no other markup.
        FUZZ_CHECK(std::count(rep.body.begin(), rep.body.end(), '<') == 2);
        return;
    }
    if (path == "/api/ping") {
        FUZZ_CHECK(rep.status == 200 && rep.body == "pong");
        return;
    }
    // Both the root and "/index.html" must serve the index page with frame-ancestors 'none' in its
    // policy.
    if (path == "/" || path == "/index.html") {
        FUZZ_CHECK(rep.status == 200);
        FUZZ_CHECK(rep.body == *lookup("index.html"));
        FUZZ_CHECK(rep.header("Content-Security-Policy").find("frame-ancestors 'none'") != std::string::npos);
        return;
    }
    // The path is clean here, so dropping the leading '/' gives a tree key: "/css/site.css" finds
    // "css/site.css", while "/css" finds nothing and must get 404.
    auto file = lookup(std::string_view(path).substr(1));
    if (file) {
        FUZZ_CHECK(rep.status == 200 && rep.body == *file);
    } else {
        FUZZ_CHECK(rep.status == 404);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    static const char* const methods[] = {"GET", "POST", "HEAD", "PUT", "TRACE", "DELETE", "OPTIONS", "get"};
    // The index range 0 to 7 covers all eight methods, including the lowercase one.
    const std::string method = methods[in.ConsumeIntegralInRange<size_t>(0, 7)];
    const std::string path = in.ConsumeRandomLengthString(256);
    const std::string rawQuery = in.ConsumeRandomLengthString(256);
    const std::string name = in.ConsumeRandomLengthString(32);
    const std::string range = in.ConsumeRandomLengthString(64);
    const std::string rest = in.ConsumeRemainingBytesAsString();

    checkClean(path);
    checkDispatch(method, path, rawQuery);
    checkDecode(rest);
    checkDecode(path);
    // The Range text doubles as the query value, so one slice of input feeds two checks.
    checkQuery(rawQuery, name, range);
    checkRange(range);
    return 0;
}
