#include "platform/paths.h"

namespace dv {
namespace {

bool isSep(bool windows, char c) { return c == '/' || (windows && c == '\\'); }

// Length of a Windows volume prefix: "C:" or a UNC "\\host\share".
size_t volumeLength(bool windows, std::string_view p) {
    if (!windows) return 0;
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
        return 2;
    if (p.size() >= 5 && isSep(true, p[0]) && isSep(true, p[1]) && !isSep(true, p[2]) && p[2] != '.') {
        size_t n = 3;
        while (n < p.size() && !isSep(true, p[n])) ++n;
        if (n >= p.size() - 1) return 0;
        ++n;
        if (isSep(true, p[n])) return 0;
        while (n < p.size() && !isSep(true, p[n])) ++n;
        return n;
    }
    return 0;
}

}  // namespace

std::string cleanPathFor(bool windows, std::string_view path) {
    const char sep = windows ? '\\' : '/';
    size_t volLen = volumeLength(windows, path);
    std::string vol(path.substr(0, volLen));
    if (windows)
        for (char& c : vol)
            if (c == '/') c = '\\';
    std::string_view rest = path.substr(volLen);
    if (rest.empty()) {
        // "C:" stays as it is; the empty path reads as the current folder.
        return volLen > 0 ? vol : std::string(".");
    }
    const bool rooted = isSep(windows, rest[0]);

    std::vector<std::string_view> elems;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSep(windows, rest[i])) ++i;
        size_t start = i;
        while (i < rest.size() && !isSep(windows, rest[i])) ++i;
        std::string_view e = rest.substr(start, i - start);
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            if (!elems.empty() && elems.back() != "..") {
                elems.pop_back();
            } else if (!rooted) {
                elems.push_back(e);
            }
            continue;
        }
        elems.push_back(e);
    }

    std::string out = vol;
    if (rooted) out += sep;
    for (size_t k = 0; k < elems.size(); ++k) {
        if (k > 0) out += sep;
        out += elems[k];
    }
    if (out == vol && !rooted) out += ".";
    return out;
}

std::string joinPathFor(bool windows, const std::vector<std::string>& parts) {
    std::string joined;
    bool any = false;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (any) joined += windows ? '\\' : '/';
        joined += p;
        any = true;
    }
    if (!any) return "";
    return cleanPathFor(windows, joined);
}

std::string parentPathFor(bool windows, std::string_view path) {
    size_t volLen = volumeLength(windows, path);
    size_t i = path.size();
    while (i > volLen && !isSep(windows, path[i - 1])) --i;
    return cleanPathFor(windows, path.substr(0, i));
}

std::string baseName(std::string_view path) {
    size_t i = path.find_last_of("/\\");
    return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

}  // namespace dv

namespace dv {

// A four-byte UTF-8 sequence is two UTF-16 units, every other sequence one.
size_t utf16Length(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xc0) != 0x80) ++n;  // the first byte of a sequence
        if (c >= 0xf0) ++n;
    }
    return n;
}

std::string extendedLengthPath(std::string_view path) {
    // CreateDirectoryW stops 12 characters short of MAX_PATH (room for an
    // 8.3 name inside); the other calls at MAX_PATH itself.
    constexpr size_t shortEnough = 248;
    if (utf16Length(path) < shortEnough) return std::string(path);
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    // "\\?\...", "\\.\..." and "\??\..." are device forms already.
    if (path.size() >= 4 && sep(path[0]) && sep(path[1]) && (path[2] == '?' || path[2] == '.') && sep(path[3]))
        return std::string(path);
    if (path.size() >= 4 && sep(path[0]) && path[1] == '?' && path[2] == '?' && sep(path[3])) return std::string(path);
    const bool drive = path.size() >= 3 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
                       path[1] == ':' && sep(path[2]);
    const bool unc = path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2]);
    if (drive) return "\\\\?\\" + cleanPathFor(true, path);
    if (unc) {
        std::string clean = cleanPathFor(true, path);
        // A UNC path that cleaning cannot read as "\\server\share\..." is
        // left to the system as it came.
        if (clean.size() < 3 || clean[0] != '\\' || clean[1] != '\\') return std::string(path);
        return "\\\\?\\UNC\\" + clean.substr(2);
    }
    return std::string(path);
}

bool isAbsoluteFolderFor(bool windows, std::string_view dir) {
    if (dir.find('\0') != std::string_view::npos) return false;
    if (!windows) return !dir.empty() && dir[0] == '/';
    const auto sep = [](char c) { return c == '\\' || c == '/'; };
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (dir.size() >= 3 && letter(dir[0]) && dir[1] == ':' && sep(dir[2])) return true;
    // "\\host\share": not "\\.\" or "\\?\", which name devices and raw paths.
    return dir.size() >= 3 && sep(dir[0]) && sep(dir[1]) && !sep(dir[2]) && dir[2] != '.' && dir[2] != '?';
}

}  // namespace dv
