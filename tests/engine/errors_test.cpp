#include "engine/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/json.h"

namespace dv {
namespace {

struct LastLineCase {
    const char* name;
    std::string text;
    std::string want;
};

TEST(LastLine, PicksTheLineThatExplains) {
    const LastLineCase cases[] = {
        {"empty", "", ""},
        {"white space only", " \n\t\r\n ", ""},
        {"single line trimmed", "  hello  ", "hello"},
        {"last ERROR line wins, not the last line",
         "ERROR: first\nERROR:  second  \nsome trailing note", "second"},
        {"ERROR not at the start is kept whole", "x\n  [generic] ERROR happened  \ny", "[generic] ERROR happened"},
        {"lower-case prefix is no ERROR line", "error: lower\nlast one", "last one"},
        {"prefix alone", "ERROR:", ""},
        {"Windows line ends", "ERROR: Unsupported URL: x\r\n", "Unsupported URL: x"},
        {"CR of an inner line is trimmed", "ERROR: one\r\nnote\r\n", "one"},
        {"no ERROR: last line", "a\nb\n\n  c \n", "c"},
        {"Arabic and Unicode space survive", "\xC2\xA0" "خطأ\xE3\x80\x80", "خطأ"},
        {"yt-dlp connection failure",
         "[generic] Extracting URL: http://127.0.0.1:9/\n"
         "ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection refused>\n",
         "[generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection refused>"},
    };
    for (const auto& c : cases) EXPECT_EQ(lastLine(c.text), c.want) << c.name;
}

const std::string unsupported = "الرابط ده مش مدعوم أو مفيهوش فيديو.";
const std::string bot = "يوتيوب طلب تسجيل دخول للتأكد إنك مش روبوت. جرّب «تحديث المحرك» وبعدين حاول تاني.";
const std::string privateVideo = "الفيديو ده خاص أو محتاج تسجيل دخول، مينفعش ينزل.";
const std::string siteChanged = "الموقع غيّر حاجة وسبّب مشكلة. اضغط «تحديث المحرك» في الأسفل وجرّب تاني.";
const std::string offline = "مفيش اتصال بالإنترنت أو الموقع مش بيرد.";
const std::string unavailable = "الفيديو مش متاح (ممكن يكون محذوف أو محجوب في بلدك).";
const std::string subtitlesFailed = "مقدرتش أنزّل الترجمة اللي اخترتها. نزّل الفيديو من غير ترجمة أو اختار لغة تانية.";
const std::string gone = "ملف الفيديو مش موجود على الموقع (ممكن يكون اتمسح أو اتنقل).";
const std::string prefix = "حصلت مشكلة: ";

TEST(ArErr, RulesInOrder) {
    const struct {
        std::string text;
        const std::string& want;
    } cases[] = {
        {"Unsupported URL: https://example.com/", unsupported},
        {"[generic] None: '--exec=x' is not a valid URL. Set --default-search \"ytsearch\"", unsupported},
        {"Sign in to confirm you're not a bot", bot},
        {"SIGN IN TO CONFIRM your age", bot},
        {"sIgN iN tO cOnFiRm", bot},
        {"are you Not A Bot?", bot},
        {"Private video; sign in to confirm your age", bot},  // rule 2 before rule 3
        {"Private video. Sign in if you've been granted access", privateVideo},
        {"This is a private video", privateVideo},
        {"Login required", privateVideo},
        {"please log in", privateVideo},
        {"Private video: HTTP Error 403: Forbidden", privateVideo},  // rule 3 before rule 4
        {"HTTP Error 403: Forbidden", siteChanged},
        {"id 914035 failed", siteChanged},  // "403" anywhere, even inside a longer number
        {"Unable to extract uploader id", siteChanged},
        {"nsig extraction failed", siteChanged},
        {"Unable to download webpage: HTTP Error 403", siteChanged},  // rule 4 before rule 5
        {"Unable to download webpage: <urlopen error [Errno 111] Connection refused>", offline},
        {"getaddrinfo failed", offline},
        {"[Errno 101] Network is unreachable", offline},
        {"The read operation timed out", offline},
        {"Unsupported URL: timed out", unsupported},  // rule 1 first
        {"unable to download video data: HTTP Error 404: File not found", gone},
        {"Unable to download video subtitles for 'ar': HTTP Error 404: File not found", subtitlesFailed},
        {"Unable to download video subtitles for 'ar': HTTP Error 403: Forbidden", subtitlesFailed},
        {"HTTP Error 410: Gone", gone},
        {"Unable to download webpage: HTTP Error 404: Not Found", offline},  // the page itself: rule 5 first
        {"Video unavailable", unavailable},
        {"This video is not available in your country", unavailable},
        {"خطأ: Video Unavailable", unavailable},
        // The two non-ASCII capitals whose lower case is ASCII: İ -> i, KELVIN SIGN -> k.
        {"S\xC4\xB0GN IN TO CONFIRM", bot},
        {"NETWOR\xE2\x84\xAA IS UNREACHABLE", offline},
    };
    for (const auto& c : cases) EXPECT_EQ(arErr(c.text), c.want) << c.text;
}

TEST(ArErr, FallbackKeepsTheInputAsItCame) {
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {"", prefix},
        {"Something Odd HAPPENED", prefix + "Something Odd HAPPENED"},
        {"فشل التحميل", prefix + "فشل التحميل"},
        {"timeout", prefix + "timeout"},
        {"404 Not Found", prefix + "404 Not Found"},
    };
    for (const auto& c : cases) EXPECT_EQ(arErr(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

const std::string diskFull = "المساحة على الجهاز خلصت. فضّي شوية مساحة أو اختار مجلد على قرص تاني وجرّب تاني.";
const std::string readOnly = "المجلد ده للقراءة بس ومينفعش أحفظ فيه. اختار مجلد تاني للتنزيل.";
const std::string nameTooLong = "اسم الملف أطول من اللي الجهاز يقبله. جرّب تختار مجلد مساره أقصر.";
const std::string denied = "مفيش صلاحية أحفظ في المجلد ده. اختار مجلد تاني للتنزيل.";
const std::string signInWall =
    "الفيديو ده محتاج تسجيل دخول أو اشتراك في الموقع، والبرنامج مبيدخلش بحسابك. جرّب فيديو متاح للكل.";
const std::string dropped = "الاتصال اتقطع في نص التنزيل. اتأكد إن النت شغال وجرّب تاني.";
const std::string drm = "الفيديو ده محمي ضد النسخ (DRM)، ومينفعش يتنزّل.";
const std::string noFormat = "الجودة اللي اخترتها مش متاحة للفيديو ده. حلّل الرابط تاني واختار جودة تانية.";

// What the real yt-dlp wrote when it failed, captured by
// tests/engine/fixtures/capture_engine_errors.py: {case: {"stderr": ...}}.
OrderedJson engineCaptures() {
    auto text = readFile(std::string(DV_ENGINE_FIXTURES) + "/engine_errors.json");
    EXPECT_TRUE(text) << "engine_errors.json: " << (text ? "" : text.error().text);
    if (!text) return OrderedJson::object();
    auto json = parseJson(text.value());
    EXPECT_TRUE(json && json->is_object()) << "engine_errors.json is no JSON object";
    return json ? *json : OrderedJson::object();
}

TEST(ArErr, TheEnginesOwnFailuresReadAsArabic) {
    // Each captured failure goes the way of a real one: lastLine, then arErr.
    const struct {
        const char* capture;
        const std::string& want;
    } cases[] = {
        {"disk_full", diskFull},
        {"read_only", readOnly},
        {"permission_denied", denied},
        {"name_too_long", nameTooLong},
        {"name_too_long_arabic", nameTooLong},
        {"dropped", dropped},
        {"reset", dropped},
        {"stalled", dropped},  // "timed out" of a download, not a page that never answered
        {"no_data", dropped},
        {"incomplete_chunked", dropped},
        {"format_unavailable", noFormat},
        {"drm", drm},
        {"bot_check", bot},
        {"registered_users", signInWall},
        {"members_only", signInWall},
    };
    const OrderedJson captures = engineCaptures();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capture);
        ASSERT_TRUE(captures.contains(c.capture)) << "not captured";
        const std::string err = captures[c.capture]["stderr"].get<std::string>();
        const std::string message = arErr(lastLine(err));
        EXPECT_EQ(message, c.want) << "from: " << lastLine(err);
        EXPECT_EQ(message.find("ERROR"), std::string::npos);
    }
}

TEST(ArErr, FileSystemFailuresWinOverWhatTheFileNameSays) {
    // The file name is the video's title, and a title can say anything.
    const struct {
        std::string text;
        const std::string& want;
    } cases[] = {
        {"unable to write data: [Errno 28] No space left on device", diskFull},
        {"unable to open for writing: [Errno 13] Permission denied: '/d/HTTP 403 video.mp4.part'", denied},
        {"unable to open for writing: [Errno 30] Read-only file system: '/m/not available.mp4.part'", readOnly},
        {"unable to open for writing: [Errno 36] File name too long: '/d/Unsupported URL.webm.part'", nameTooLong},
        {"[WinError 112] There is not enough space on the disk", diskFull},
        {"[WinError 5] Access is denied: 'C:\\\\Users\\\\x\\\\a.mp4.part'", denied},
        {"[WinError 206] The filename or extension is too long", nameTooLong},
        {"[WinError 50] The request is not supported", prefix + "[WinError 50] The request is not supported"},
        {"[Errno 130] not ours", prefix + "[Errno 130] not ours"},
    };
    for (const auto& c : cases) EXPECT_EQ(arErr(c.text), c.want) << c.text;
}

TEST(ArErr, DownloadsThatBreakOffAndPagesThatNeverAnswerStayApart) {
    const struct {
        std::string text;
        const std::string& want;
    } cases[] = {
        {"[download] Got error: timed out. Giving up after 10 retries", dropped},
        {"[download] Got error: HTTP Error 403: Forbidden. Giving up after 10 retries", siteChanged},
        {"[generic] x: Unable to download webpage: The read operation timed out", offline},
        {"[generic] x: Unable to download webpage: [Errno 104] Connection reset by peer", offline},
        {"[Errno 104] Connection reset by peer", dropped},
        {"fragment 3 not found, unable to continue", dropped},
        {"[Vendor] x: The requested site is known to use DRM protection. It will NOT be supported.", drm},
        {"[generic] x: No video formats found!", noFormat},
        {"[generic] x: Requested format is not available. Use --list-formats", noFormat},  // before "not available"
    };
    for (const auto& c : cases) EXPECT_EQ(arErr(c.text), c.want) << c.text;
}

TEST(UpdateErr, FixedArabicReasonsAndNeverTheEnginesText) {
    const std::string head = "تعذّر التحديث: ";
    const std::string offlineUpdate = head + "مقدرتش أوصل لسيرفر التحديثات. اتأكد إن النت شغال وجرّب تاني.";
    const std::string cannotWrite = head + "مقدرتش أكتب النسخة الجديدة على الجهاز. اقفل البرنامج وافتحه تاني وجرّب.";
    const std::string refused = head + "النسخة دي من المحرك مبتتحدّثش من جوه البرنامج.";
    const std::string broken = head + "النسخة الجديدة وصلت ناقصة أو بايظة. جرّب تاني بعد شوية.";
    const std::string other = head + "حصلت مشكلة في التحديث. جرّب تاني بعد شوية.";
    const std::string notRun = head + "مقدرتش أشغّل المحرك. اقفل البرنامج وافتحه تاني.";
    const std::string late = head + "التحديث أخد وقت أطول من اللازم فوقّفته. جرّب تاني بعد شوية.";

    const OrderedJson captures = engineCaptures();
    ASSERT_TRUE(captures.contains("update_offline"));
    const std::string offlineRun = captures["update_offline"]["stderr"].get<std::string>();

    const struct {
        const char* what;
        std::string err;
        bool timedOut;
        const std::string& want;
    } cases[] = {
        {"offline, captured", offlineRun, false, offlineUpdate},
        {"fetch failed", "ERROR: Unable to fetch updates: <urlopen error timed out>; visit  https://x", false,
         offlineUpdate},
        {"read-only file", "ERROR: Unable to write to /e/yt-dlp; Try running as administrator", false, cannotWrite},
        {"in use", "ERROR: Unable to overwrite current version", false, cannotWrite},
        {"packaged", "ERROR: You installed yt-dlp with a package manager or setup.py; Use that to update", false,
         refused},
        {"bad download", "ERROR: Unable to verify the new executable; visit  https://x", false, broken},
        {"something else", "ERROR: Something new went wrong", false, other},
        {"no output: never ran", "", false, notRun},
        {"killed at the limit", "Updating to 2099.01.01 ...\n", true, late},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string m = updateErr(c.err, c.timedOut);
        EXPECT_EQ(m, c.want);
        for (const char* english : {"ERROR", "http", "Unable", "yt-dlp", "version"})
            EXPECT_EQ(m.find(english), std::string::npos) << english;
    }
}

}  // namespace
}  // namespace dv
