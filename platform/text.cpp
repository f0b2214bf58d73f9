/*
 * Helpers for UTF-8 text: conversion to and from UTF-16 on Windows, trimming of ASCII and Unicode
 * white space, ASCII case-insensitive comparison, hex digits, and reduction of arbitrary bytes to
 * visible characters within a byte limit. trimSpace and plainText step through the bytes with
 * small scanners that recognise one encoded character at a time, so neither splits a multi-byte
 * sequence.
 */
#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace dv {

#ifdef _WIN32
std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call, with no buffer, returns the UTF-16 length needed; the second fills a string
    // of exactly that size.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}
std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}
#endif

namespace {

// Length of the white-space character that starts at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Tab, line feed, vertical tab, form feed and carriage return lie in 0x09 to 0x0d. at() yields
    // 0 past the end, so a sequence cut off by the string's end never matches.
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;          // NEL, NBSP
    if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;            // U+1680
    if (c == 0xe2 && at(1) == 0x80 &&
        ((at(2) >= 0x80 && at(2) <= 0x8a) || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf))
        return 3;                                                         // U+2000..200A, 2028, 2029, 202F
    if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;            // U+205F
    if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;            // U+3000
    return 0;
}

// Length of a white-space character that ends just before s[end], or 0.
size_t spaceBefore(std::string_view s, size_t end) {
    // Takes the first length whose start yields a space of exactly that length: for "a", 0xc2,
    // 0xa0 and end 3, length 1 sees 0xa0 alone, no space, and length 2 finds the two-byte space.
    for (size_t len = 1; len <= 3 && len <= end; ++len)
        if (spaceAt(s, end - len) == len) return len;
    return 0;
}

}  // namespace

// The back loop stops at b, so a string of white space only yields an empty string.
std::string trimSpace(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        size_t n = spaceAt(s, b);
        if (n == 0) break;
        b += n;
    }
    while (e > b) {
        size_t n = spaceBefore(s, e);
        if (n == 0) break;
        e -= n;
    }
    return std::string(s.substr(b, e - b));
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool isWebLink(std::string_view s) { return startsWith(s, "http://") || startsWith(s, "https://"); }

void appendHex(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

// The length of the valid UTF-8 sequence at s[i] and its code point; 0 when
// the bytes there are no valid sequence (overlong forms and surrogates too).
size_t utf8At(std::string_view s, size_t i, char32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    // The lead byte's top bits give the length: 0xc3 starts with 110, so 2; continuation bytes and
    // 0xf8 or above give 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    // Keeps the lead byte's payload bits, then appends six bits per continuation byte: 0xc3 0xa9
    // gives 0x03, then 0x03 << 6 | 0x29 = 0xe9.
    cp = len == 1 ? c : c & (0xff >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xc0) != 0x80) return 0;
        cp = cp << 6 | (b(k) & 0x3f);
    }
    // The smallest code point each length may encode; anything lower is an overlong form.
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

bool hiddenCharacter(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return true;  // controls, line ends included
    return cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string plainText(std::string_view s, size_t maxBytes) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const size_t len = utf8At(s, i, cp);
        // A byte that starts no valid sequence is dropped alone, and the scan resumes at the next
        // byte.
        if (len == 0) {
            ++i;
            continue;
        }
        if (!hiddenCharacter(cp)) {
            // Only kept characters count toward maxBytes, checked before appending, so the result
            // never exceeds it nor ends in a cut sequence.
            if (out.size() + len > maxBytes) break;
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace dv
