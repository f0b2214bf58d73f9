#include "engine/errors.h"

#include <gtest/gtest.h>

#include <string>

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
const std::string prefix = "حصلت مشكلة: ";

TEST(ArErr, RulesInOrder) {
    const struct {
        std::string text;
        const std::string& want;
    } cases[] = {
        {"Unsupported URL: https://example.com/", unsupported},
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
