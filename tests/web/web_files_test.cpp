// The embedded page tree: every file of web/ is in the table with its bytes,
// and everything the page and its modules load is found there.
#include "web/web_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace dv;

namespace {

std::string readFile(const fs::path& p) {
    // Binary mode, so the bytes compared are the file's own, with no newline translation.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only these three kinds are compared with their sources; the built files are checked by name
// below.
bool servedFile(const fs::path& p) {
    const auto ext = p.extension();
    return ext == ".html" || ext == ".css" || ext == ".js";
}

}  // namespace

TEST(WebFiles, EveryPageFileIsEmbeddedAsItIs) {
    int seen = 0;
    // The iteration is not recursive, so only files directly in DV_WEB_SOURCE are checked.
    for (const auto& entry : fs::directory_iterator(DV_WEB_SOURCE)) {
        if (!servedFile(entry.path())) continue;
        const std::string name = entry.path().filename().string();
        const auto data = webFile(name);
        ASSERT_TRUE(data) << name;
        EXPECT_EQ(*data, readFile(entry.path())) << name;
        ++seen;
    }
    // At least three served files must have been found in the directory.
    EXPECT_GE(seen, 3);
    for (const char* built : {"Cairo.ttf", "favicon.ico", "icon-32.png", "icon-192.png"})
        EXPECT_TRUE(webFile(built) && !webFile(built)->empty()) << built;
    // An empty name, a source or build file, a path leaving the tree and an unknown file all find
    // nothing.
    for (const char* absent : {"", "web_files.cpp", "CMakeLists.txt", "../README.md", "nothing.js"})
        EXPECT_FALSE(webFile(absent)) << absent;
}

TEST(WebFiles, EverythingThePageLoadsIsThere) {
    // The page's own references (src=, href=) and every module's imports.
    std::set<std::string> wanted;
    // pageRef skips values containing '#', '?' or ':', so fragments, queries and absolute URLs are
    // left out; moduleRef takes only "./" imports.
    const std::regex pageRef(R"re((?:src|href)="([^"#?:]+)")re"), moduleRef(R"re(from "\./([^"]+)")re");
    const std::string page = std::string(*webFile("index.html"));
    for (std::sregex_iterator m(page.begin(), page.end(), pageRef), end; m != end; ++m) wanted.insert((*m)[1]);
    for (size_t i = 0; i < webFileCount; ++i) {
        const std::string name = webFileTable[i].name;
        if (!name.ends_with(".js")) continue;
        // Each table entry gives its bytes as a begin and end pointer pair.
        const std::string code(webFileTable[i].begin, webFileTable[i].end);
        for (std::sregex_iterator m(code.begin(), code.end(), moduleRef), end; m != end; ++m) wanted.insert((*m)[1]);
    }
    // Shows that both patterns matched something, so an empty set cannot pass.
    EXPECT_TRUE(wanted.count("main.js") && wanted.count("page.css"));
    for (const auto& name : wanted) EXPECT_TRUE(webFile(name)) << name;
}
