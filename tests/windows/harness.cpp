/*
 * Gives the check harness its output. writeOut sends raw bytes to standard output, and the show
 * overloads render values for failure lines. Checks counts the checks and prints one line for
 * each. runGroups runs the chosen groups through one shared Checks and derives the exit status
 * from its counts.
 */
#include "tests/windows/harness.h"

#include <windows.h>

#include <exception>

namespace wt {

void writeOut(std::string_view s) {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    while (!s.empty()) {
        DWORD done = 0;
        // WriteFile may take fewer bytes than asked, so the rest is written again; a failed or
        // zero-byte write ends the loop instead of spinning.
        if (!WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &done, nullptr) || done == 0) return;
        s.remove_prefix(done);
    }
}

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
    // A 1000-byte value shows its first 400 bytes, the closing quote, then "... (1000 bytes)".
    if (s.size() > shown) out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}
std::string show(const std::string& s) { return show(std::string_view(s)); }
std::string show(const char* s) { return show(std::string_view(s)); }
std::string show(const std::vector<std::string>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + show(v[i]);
    return out + "]";
}
std::string show(bool b) { return b ? "true" : "false"; }
std::string show(std::int64_t n) { return std::to_string(n); }
std::string show(int n) { return std::to_string(n); }
std::string show(unsigned long n) { return std::to_string(n); }
std::string show(unsigned long long n) { return std::to_string(n); }

void Checks::check(const std::string& name, bool ok, const std::string& detail) {
    if (ok) {
        ++passed_;
        writeOut("ok   " + name + "\n");
    } else {
        ++failed_;
        writeOut("FAIL " + name + (detail.empty() ? "" : ": " + detail) + "\n");
    }
}

int runGroups(const std::vector<Group>& groups, const std::string& filter) {
    Checks c;
    for (const auto& g : groups) {
        if (!filter.empty() && std::string(g.name).find(filter) == std::string::npos) continue;
        writeOut(std::string("# ") + g.name + "\n");
        try {
            g.run(c);
        } catch (const std::exception& e) {
            // An exception ends only its own group and counts as one failed check; later groups
            // still run.
            c.check(std::string(g.name) + ": no exception", false, e.what());
        }
    }
    writeOut(std::to_string(c.passed()) + " passed, " + std::to_string(c.failed()) + " failed\n");
    // A run with no passed check also fails, so a filter that matches no group exits 1.
    return c.failed() == 0 && c.passed() > 0 ? 0 : 1;
}

}  // namespace wt
