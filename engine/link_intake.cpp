#include "engine/link_intake.h"

#include <algorithm>
#include <vector>

#include "platform/text.h"

namespace dv {

namespace {

// White space ends a link: ASCII, and the Unicode spaces and marks a
// phone's share text puts around it (no-break space, the bidirectional
// marks, the ideographic space).
size_t spaceAt(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
    for (std::string_view sp : {"\xC2\xA0", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\x8B", "\xE3\x80\x80",
                                "\xE2\x80\xAF", "\xD8\x9C", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8",
                                "\xE2\x81\xA9", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD",
                                "\xE2\x80\xAE"})
        if (s.substr(i, sp.size()) == sp) return sp.size();
    return 0;
}

// The words of the text, split at white space.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0, i = 0;
    while (i < s.size()) {
        if (size_t n = spaceAt(s, i)) {
            if (i > start) out.push_back(s.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// Leaves out the sentence's punctuation at the end of a link: ".", ",",
// "!", "?", ";", ":", quotes, and a closing bracket that the link does not
// open itself (Wikipedia's "Film_(2020)" keeps its own).
std::string_view trimSentence(std::string_view w) {
    for (;;) {
        bool cut = false;
        for (std::string_view p : {".", ",", "!", "?", ";", ":", "\"", "'", "\xD8\x8C" /* ، */, "\xD8\x9B" /* ؛ */,
                                   "\xD8\x9F" /* ؟ */, "\xC2\xBB" /* » */, "\xE2\x80\x9D" /* ” */}) {
            if (w.size() > p.size() && w.substr(w.size() - p.size()) == p) {
                w.remove_suffix(p.size());
                cut = true;
            }
        }
        for (auto [open, close] : {std::pair{'(', ')'}, std::pair{'[', ']'}}) {
            if (!w.empty() && w.back() == close &&
                std::count(w.begin(), w.end(), open) < std::count(w.begin(), w.end(), close)) {
                w.remove_suffix(1);
                cut = true;
            }
        }
        if (!cut) return w;
    }
}

// Where "http://" or "https://" begins in w, in any letter case.
size_t schemeAt(std::string_view w, size_t& schemeLen) {
    for (size_t i = 0; i < w.size(); ++i) {
        for (std::string_view scheme : {"https://", "http://"}) {
            if (equalFoldAscii(w.substr(i, scheme.size()), scheme)) {
                schemeLen = scheme.size();
                return i;
            }
        }
    }
    return std::string_view::npos;
}

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// "www.site.com/..." or "site.com:8080/...": a host of letters, digits,
// "-" and ".", with a dot inside, a top-level name of letters, an optional
// port, then a path.
bool isBareHostLink(std::string_view w) {
    const size_t slash = w.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    std::string_view host = w.substr(0, slash);
    if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
        std::string_view port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return false;
        host = host.substr(0, colon);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), isHostChar)) return false;
    if (host.front() == '.' || host.front() == '-' || host.back() == '.' || host.find("..") != std::string_view::npos)
        return false;
    const size_t dot = host.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view top = host.substr(dot + 1);
    return top.size() >= 2 &&
           std::all_of(top.begin(), top.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

}  // namespace

std::optional<std::string> linkFromPaste(std::string_view text) {
    const std::vector<std::string_view> all = words(text);
    for (std::string_view w : all) {
        size_t schemeLen = 0;
        const size_t at = schemeAt(w, schemeLen);
        if (at == std::string_view::npos) continue;
        std::string_view rest = trimSentence(w.substr(at + schemeLen));
        if (rest.empty() || rest.front() == '/') continue;  // no host
        std::string link = schemeLen == 8 ? "https://" : "http://";
        link += rest;
        return link;
    }
    for (std::string_view w : all) {
        w = trimSentence(w);
        if (isBareHostLink(w)) return "https://" + std::string(w);
    }
    return std::nullopt;
}

}  // namespace dv
