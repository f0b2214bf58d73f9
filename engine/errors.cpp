#include "engine/errors.h"

#include <array>
#include <span>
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
    std::array<std::string_view, 10> phrases;  // unused slots stay empty
    std::string_view message;
};

constexpr std::string_view diskFull = "المساحة على الجهاز خلصت. فضّي شوية مساحة أو اختار مجلد على قرص تاني وجرّب تاني.";
constexpr std::string_view readOnly = "المجلد ده للقراءة بس ومينفعش أحفظ فيه. اختار مجلد تاني للتنزيل.";
constexpr std::string_view nameTooLong = "اسم الملف أطول من اللي الجهاز يقبله. جرّب تختار مجلد مساره أقصر.";
constexpr std::string_view denied = "مفيش صلاحية أحفظ في المجلد ده. اختار مجلد تاني للتنزيل.";
constexpr std::string_view unsupported = "الرابط ده مش مدعوم أو مفيهوش فيديو.";
constexpr std::string_view signInWall =
    "الفيديو ده محتاج تسجيل دخول أو اشتراك في الموقع، والبرنامج مبيدخلش بحسابك. جرّب فيديو متاح للكل.";
constexpr std::string_view dropped = "الاتصال اتقطع في نص التنزيل. اتأكد إن النت شغال وجرّب تاني.";
constexpr std::string_view offline = "مفيش اتصال بالإنترنت أو الموقع مش بيرد.";
constexpr std::string_view drm = "الفيديو ده محمي ضد النسخ (DRM)، ومينفعش يتنزّل.";
constexpr std::string_view subtitlesFailed = "مقدرتش أنزّل الترجمة اللي اخترتها. نزّل الفيديو من غير ترجمة أو اختار لغة تانية.";
constexpr std::string_view gone = "ملف الفيديو مش موجود على الموقع (ممكن يكون اتمسح أو اتنقل).";
constexpr std::string_view noFormat = "الجودة اللي اخترتها مش متاحة للفيديو ده. حلّل الرابط تاني واختار جودة تانية.";

// Tried in order; the first rule with a phrase in the text decides.
//  - The file-system failures come first: their text names the file, and a
//    title can hold anything ("403", "not available" ...). yt-dlp writes
//    Python's errno text ("[Errno 28] No space left on device"); on Windows
//    some arrive as "[WinError N] ..." instead.
//  - A text that names a private video and carries a 403 is about the
//    private video.
//  - "[download] Got error: ..." is yt-dlp giving up on a download whose
//    connection broke part-way (reset, short read, silence); it comes before
//    the plain "timed out" of a page that never answered. A 403 there is the
//    site refusing, and stays with the 403 rule before it.
//  - "Requested format is not available" must not read as a missing video.
//  - A subtitle file that cannot be fetched fails the whole download; its
//    text carries the HTTP error, which must not read as the video's.
//  - A media file the site no longer has (one video of a list, say) is a
//    404 after the page was read; a page that is a 404 itself stays with
//    "unable to download webpage" before it.
constexpr std::array<Rule, 17> rules{{
    {{"[errno 28]", "no space left", "[winerror 112]", "not enough space on the disk"}, diskFull},
    {{"[errno 30]", "read-only file system", "[winerror 19]", "write protected"}, readOnly},
    {{"[errno 36]", "file name too long", "[winerror 206]", "filename or extension is too long"}, nameTooLong},
    {{"[errno 13]", "permission denied", "[winerror 5]", "access is denied"}, denied},
    {{"unable to download video subtitles"}, subtitlesFailed},
    {{"unsupported url", "is not a valid url"}, unsupported},
    {{"sign in to confirm", "not a bot"},
     "يوتيوب طلب تسجيل دخول للتأكد إنك مش روبوت. جرّب «تحديث المحرك» وبعدين حاول تاني."},
    {{"private video", "login required", "log in"}, "الفيديو ده خاص أو محتاج تسجيل دخول، مينفعش ينزل."},
    {{"registered users", "members-only", "members only", "join this channel", "--cookies"}, signInWall},
    {{"403", "unable to extract", "nsig"}, "الموقع غيّر حاجة وسبّب مشكلة. اضغط «تحديث المحرك» في الأسفل وجرّب تاني."},
    {{"[download] got error", "did not get any data blocks", "incompleteread", "content too short",
      "unable to continue"},
     dropped},
    {{"unable to download webpage", "getaddrinfo", "network is unreachable", "timed out"}, offline},
    {{"connection reset", "connection aborted", "remote end closed connection", "connection broken"}, dropped},
    {{"drm protected", "drm-protected", "drm protection", "protected by drm"}, drm},
    {{"requested format is not available", "requested format not available", "no video formats found"}, noFormat},
    {{"http error 404", "http error 410"}, gone},
    {{"not available", "unavailable"}, "الفيديو مش متاح (ممكن يكون محذوف أو محجوب في بلدك)."},
}};

// The self-update's own failures, without a word of the engine's English.
constexpr std::string_view updateOffline = "مقدرتش أوصل لسيرفر التحديثات. اتأكد إن النت شغال وجرّب تاني.";
constexpr std::array<Rule, 4> updateRules{{
    {{"package manager", "cannot update", "cannot be updated", "not supported", "unofficial build", "re-download",
      "use git"},
     "النسخة دي من المحرك مبتتحدّثش من جوه البرنامج."},
    {{"verify the new executable", "checksum", "hash mismatch"}, "النسخة الجديدة وصلت ناقصة أو بايظة. جرّب تاني بعد شوية."},
    {{"unable to write", "administrator", "permission", "unable to move", "unable to overwrite", "unable to remove",
      "[errno 13]", "[errno 28]", "[errno 30]"},
     "مقدرتش أكتب النسخة الجديدة على الجهاز. اقفل البرنامج وافتحه تاني وجرّب."},
    {{"version info", "fetch updates", "unable to download", "urlopen", "getaddrinfo", "timed out", "connection",
      "network"},
     updateOffline},
}};

std::string_view firstMatch(const std::string& lower, std::span<const Rule> table) {
    for (const Rule& r : table)
        for (std::string_view p : r.phrases)
            if (!p.empty() && lower.find(p) != std::string::npos) return r.message;
    return {};
}

}  // namespace

std::string arErr(std::string_view text) {
    const std::string lower = lowerForMatch(text);
    if (std::string_view m = firstMatch(lower, rules); !m.empty()) return std::string(m);
    std::string out = "حصلت مشكلة: ";
    out += text;
    return out;
}

std::string updateErr(std::string_view errText, bool timedOut) {
    std::string out = "تعذّر التحديث: ";
    if (timedOut) return out + "التحديث أخد وقت أطول من اللازم فوقّفته. جرّب تاني بعد شوية.";
    const std::string line = lastLine(errText);
    if (line.empty()) return out + "مقدرتش أشغّل المحرك. اقفل البرنامج وافتحه تاني.";
    const std::string lower = lowerForMatch(line);
    std::string_view m = firstMatch(lower, updateRules);
    return out + std::string(m.empty() ? std::string_view("حصلت مشكلة في التحديث. جرّب تاني بعد شوية.") : m);
}

}  // namespace dv
