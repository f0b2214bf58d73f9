#include "engine/errors.h"

#include <array>
#include <vector>

#include "platform/text.h"

namespace dv {

std::string lastLine(std::string_view text) {
    const std::string all = trimSpace(text);

    std::vector<std::string_view> lines;
    std::string_view rest(all);
    for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
        lines.push_back(rest.substr(0, nl));
    lines.push_back(rest);

    // The last line that mentions "ERROR" explains the failure, even when
    // yt-dlp wrote more after it.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = *it;
        if (line.find("ERROR") == std::string_view::npos) continue;
        if (startsWith(line, "ERROR:")) line.remove_prefix(6);
        return trimSpace(line);
    }
    return trimSpace(lines.back());
}

namespace {

// A lower-cased copy for phrase matching. The phrases are ASCII, so only the
// letters that lower-case into ASCII matter: A-Z, and the two non-ASCII code
// points whose lower case is ASCII (KELVIN SIGN -> "k", CAPITAL I WITH DOT
// ABOVE -> "i"). Every other byte, Arabic included, is copied as it is.
std::string lowerForMatch(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
            out += 'k';
            i += 2;
        } else if (s.substr(i, 2) == "\xC4\xB0") {
            out += 'i';
            i += 1;
        } else {
            out += c;
        }
    }
    return out;
}

struct Rule {
    std::array<std::string_view, 4> phrases;  // unused slots stay empty
    std::string_view message;
};

// Tried in order: a text that names a private video and carries a 403 is
// about the private video.
constexpr std::array<Rule, 6> rules{{
    {{"unsupported url"}, "الرابط ده مش مدعوم أو مفيهوش فيديو."},
    {{"sign in to confirm", "not a bot"},
     "يوتيوب طلب تسجيل دخول للتأكد إنك مش روبوت. جرّب «تحديث المحرك» وبعدين حاول تاني."},
    {{"private video", "login required", "log in"}, "الفيديو ده خاص أو محتاج تسجيل دخول، مينفعش ينزل."},
    {{"403", "unable to extract", "nsig"}, "الموقع غيّر حاجة وسبّب مشكلة. اضغط «تحديث المحرك» في الأسفل وجرّب تاني."},
    {{"unable to download webpage", "getaddrinfo", "network is unreachable", "timed out"},
     "مفيش اتصال بالإنترنت أو الموقع مش بيرد."},
    {{"not available", "unavailable"}, "الفيديو مش متاح (ممكن يكون محذوف أو محجوب في بلدك)."},
}};

}  // namespace

std::string arErr(std::string_view text) {
    const std::string lower = lowerForMatch(text);
    for (const Rule& r : rules)
        for (std::string_view p : r.phrases)
            if (!p.empty() && lower.find(p) != std::string::npos) return std::string(r.message);
    std::string out = "حصلت مشكلة: ";
    out += text;
    return out;
}

}  // namespace dv
