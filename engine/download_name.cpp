/*
 * Turns a title into a file-name stem that every file system accepts, then moves a finished file
 * under the first free name built from it. nameStem runs two passes: the first replaces broken
 * UTF-8 and forbidden ASCII and trims dots and spaces; the second cuts whole characters at
 * nameTitleLimit, then trims again. moveToFreeName tries candidateName's names in order until
 * renameNoReplace takes one.
 */
#include "engine/download_name.h"

#include <array>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/messages.h"

namespace dv {

namespace {

// The length of the UTF-8 sequence starting with byte c; 0 for a byte that
// cannot start one.
size_t seqLen(unsigned char c) {
    // Continuation bytes (0x80-0xBF), 0xC0, 0xC1 and bytes above 0xF4 return 0, as they cannot
    // begin a valid sequence.
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

bool forbiddenAscii(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
            return true;
        default:
            return false;
    }
}

bool trimmable(char c) { return c == '.' || c == ' '; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device for these names, with any extension after them.
bool deviceName(const std::string& stem) {
    std::string base = stem.substr(0, stem.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = upperAscii(c);
    static const std::array<const char*, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* p : plain)
        if (base == p) return true;
    // Exactly four characters, such as "COM1" or "LPT0"; "COM10" is not matched.
    if (base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '0' &&
        base[3] <= '9')
        return true;
    return false;
}

void trimEnds(std::string& s) {
    size_t b = 0;
    while (b < s.size() && trimmable(s[b])) ++b;
    size_t e = s.size();
    while (e > b && trimmable(s[e - 1])) --e;
    s = s.substr(b, e - b);
}

}  // namespace

std::string nameStem(std::string_view title) {
    // Whole characters only; a broken sequence becomes "_".
    std::string clean;
    for (size_t i = 0; i < title.size();) {
        const auto c = static_cast<unsigned char>(title[i]);
        size_t n = seqLen(c);
        bool valid = n > 0 && i + n <= title.size();
        for (size_t k = 1; valid && k < n; ++k)
            valid = (static_cast<unsigned char>(title[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            clean += '_';
            ++i;
            continue;
        }
        if (n == 1 && forbiddenAscii(c)) {
            // Control characters become spaces, so trimEnds can drop them at the ends; the other
            // forbidden characters become "_", so "a:b" gives "a_b".
            clean += (c < 0x20 || c == 0x7F) ? ' ' : '_';
        } else {
            clean.append(title.substr(i, n));
        }
        i += n;
    }
    trimEnds(clean);

    // Cut at the limits, counting bytes and UTF-16 units together.
    std::string out;
    size_t units = 0;
    for (size_t i = 0; i < clean.size();) {
        const size_t n = seqLen(static_cast<unsigned char>(clean[i]));
        // A four-byte sequence is above U+FFFF and takes two UTF-16 units. For example, 45 such
        // characters use 180 bytes and 90 units and fit, while a 46th would need 184 bytes and is
        // cut.
        const size_t u = n == 4 ? 2 : 1;
        if (out.size() + n > nameTitleLimit || units + u > nameTitleLimit) break;
        out.append(clean, i, n);
        units += u;
        i += n;
    }
    // The cut can leave a space or dot at the end, which must go again.
    trimEnds(out);

    if (out.empty()) return std::string(msg::untitled);
    // deviceName looks only before the first dot and ignores case, so "nul.x" becomes "_nul.x".
    if (deviceName(out)) out = "_" + out;
    return out;
}

std::string candidateName(const std::string& stem, const std::string& ext, int n) {
    std::string name = stem;
    // With n at 1 there is no number; n at 3 with "clip" and "mp4" gives "clip (3).mp4".
    if (n > 1) name += " (" + std::to_string(n) + ")";
    if (!ext.empty()) name += "." + ext;
    return name;
}

std::string extensionOf(const std::string& path) {
    const std::string name = baseName(path);
    const size_t dot = name.rfind('.');
    // Only the file name is searched, so "a.tar.gz" gives "gz", and a dot in a folder name does
    // not count.
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

Result<std::string> moveToFreeName(const std::string& from, const std::string& folder, const std::string& stem,
                                   const std::string& ext) {
    for (int n = 1; n <= 10000; ++n) {
        const std::string to = joinPath({folder, candidateName(stem, ext, n)});
        auto moved = renameNoReplace(from, to);
        // An error stops the search at once; a false value means the name is taken, so the next
        // number is tried.
        if (!moved) return moved.error();
        if (moved.value()) return to;
    }
    return Error{"no free name"};
}

}  // namespace dv
