/*
 * Checks that nameStem turns a video title into a file-name stem and that candidateName adds a
 * counter and an extension to a stem. The stem cases cover replaced characters, trimmed dots and
 * spaces, the fallback name for titles left empty, prefixed device names and invalid bytes. The
 * length test measures each stem with the two helpers below, apart from the code under test, and
 * then checks that the longest name built from that stem still fits.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/download_name.h"

namespace dv {
namespace {

// Counts the UTF-16 units a UTF-8 string needs: continuation bytes (10xxxxxx) add nothing, and a
// lead byte of 0xF0 or above starts a four-byte character that needs a surrogate pair, so "a😀"
// gives 1 + 2 = 3.
size_t utf16Units(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

bool wholeUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A sequence that runs past the end means the cut split a character in two.
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(DownloadName, Stems) {
    const struct {
        std::string title, want;
    } cases[] = {
        {"نفس العنوان", "نفس العنوان"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"line\tbreak", "line break"},
        {".....", "فيديو"},
        {"...hidden", "hidden"},
        {"ends with dots... ", "ends with dots"},
        {"", "فيديو"},
        {"  ", "فيديو"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"com1", "_com1"},
        {"LPT9 ", "_LPT9"},
        {"CONSOLE", "CONSOLE"},
        {"COM10", "COM10"},
        {"bad\xff" "byte", "bad_byte"},
        {"😀 فيديو", "😀 فيديو"},
    };
    for (const auto& c : cases) EXPECT_EQ(nameStem(c.title), c.want) << c.title;
}

// Long titles are cut whole characters at a time, within the byte budget of
// Linux and the UTF-16 budget of Windows together.
TEST(DownloadName, LongTitlesFitBytesAndUtf16) {
    const std::string titles[] = {
        repeat("عنوان طويل جدا ", 20),  // 2-byte letters: bytes bind first
        repeat("😀", 200),              // 4-byte, 2-unit: both bind
        repeat("a", 400),
        repeat("€", 150),  // 3-byte, 1-unit
    };
    for (const auto& t : titles) {
        const std::string stem = nameStem(t);
        EXPECT_LE(stem.size(), nameTitleLimit) << t;
        EXPECT_LE(utf16Units(stem), nameTitleLimit) << t;
        EXPECT_TRUE(wholeUtf8(stem)) << t;
        EXPECT_GT(stem.size(), nameTitleLimit - 4) << t;  // used, not thrown away
        // Room for the longest suffixes: " (9999)", " (مضغوط)", ".mp4", ".part".
        const std::string longest = candidateName(stem + " (مضغوط)", "webm", 9999) + ".part";
        EXPECT_LE(longest.size(), 255u) << t;
        EXPECT_LE(utf16Units(longest), 255u) << t;
    }
}

TEST(DownloadName, Candidates) {
    EXPECT_EQ(candidateName("العنوان", "mp4", 1), "العنوان.mp4");
    EXPECT_EQ(candidateName("العنوان", "mp4", 2), "العنوان (2).mp4");
    // An empty extension adds no dot.
    EXPECT_EQ(candidateName("x", "", 3), "x (3)");
}

}  // namespace
}  // namespace dv
