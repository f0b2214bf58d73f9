/*
 * Implements the lookups on request and reply records. Headers match on the first hit, without
 * regard to case. Query parameters are split on "&" and "=" and then percent-decoded. setHeader
 * replaces an existing header in place rather than adding a second one.
 */
#include "server/http.h"

#include "platform/text.h"

namespace dv {

std::string percentDecode(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A "%" without two hex digits after it is kept as written, so "%4g" stays "%4g".
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hexValue(s[i + 1]), l = hexValue(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && s[i] == '+') ? ' ' : s[i];
    }
    return out;
}

std::string Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalFoldAscii(k, name)) return v;
    return {};
}

std::string Request::query(std::string_view name) const {
    std::string_view q = rawQuery;
    while (!q.empty()) {
        size_t amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        // The key is decoded before it is compared, so "a%62" matches the name "ab"; a pair
        // without "=" yields an empty value.
        std::string key = percentDecode(pair.substr(0, eq), true);
        if (key != name) continue;
        return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
    }
    return {};
}

void Reply::setHeader(std::string name, std::string value) {
    for (auto& [k, v] : headers)
        if (equalFoldAscii(k, name)) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string Reply::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalFoldAscii(k, name)) return v;
    return {};
}

}  // namespace dv
