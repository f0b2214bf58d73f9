/*
 * Renders values for the failure messages of the doctest checks: texts quoted with escapes and cut
 * after 400 bytes, lists in brackets with each element quoted, booleans as words and integers in
 * decimal.
 */
#include "tests/windows/show.h"

namespace wt {

std::string show(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    constexpr size_t shown = 400;  // long values are cut, with their length
    std::string out = "\"";
    for (unsigned char c : s.substr(0, shown)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out += '"';
    if (s.size() > shown) out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}
std::string show(const std::string& s) { return show(std::string_view(s)); }
std::string show(const char* s) { return show(std::string_view(s)); }
std::string show(const std::vector<std::string>& v) {
    std::string out = "[";
    // The first element gets no separator: {"a", ""} shows as ["a", ""].
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + show(v[i]);
    return out + "]";
}
std::string show(bool b) { return b ? "true" : "false"; }
std::string show(std::int64_t n) { return std::to_string(n); }
std::string show(int n) { return std::to_string(n); }
std::string show(unsigned n) { return std::to_string(n); }
std::string show(unsigned long n) { return std::to_string(n); }
std::string show(unsigned long long n) { return std::to_string(n); }

}  // namespace wt
