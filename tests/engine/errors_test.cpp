/*
 * Tests how the engine's error output becomes a user-facing message. lastLine picks the line that
 * explains a failure, and arErr maps a line to one of the fixed messages in msg. engineError
 * combines the two into an Error whose text is that message and whose details are the picked line,
 * and updateErr does the same for a failed engine update. The case tables are ordered to show
 * which rule wins when a line matches several. Some cases read captured engine output from a JSON
 * fixture at run time, so those tests need that file.
 */
#include "engine/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/messages.h"

namespace dv {
namespace {

// One lastLine case: a name for the failure report, the raw output and the line expected back.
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
    // Each case is reported by its name, since several inputs are only white space and would print
    // as blank.
    for (const auto& c : cases) EXPECT_EQ(lastLine(c.text), c.want) << c.name;
}

// Copies of the fixed messages at namespace scope; the case tables below hold references to them,
// which stay valid for the whole run.
const std::string unsupported(msg::unsupportedLink);
const std::string bot(msg::botCheck);
const std::string age(msg::ageWall);
const std::string geo(msg::geoWall);
const std::string privateVideo(msg::privateVideo);
const std::string siteChanged(msg::siteChanged);
const std::string offline(msg::offline);
const std::string refusedConn(msg::connectionRefused);
const std::string noName(msg::nameNotResolved);
const std::string tls(msg::tlsFailed);
const std::string timedOut(msg::timedOut);
const std::string unavailable(msg::unavailable);
const std::string subtitlesFailed(msg::subtitlesFailed);
const std::string notFound(msg::notFound);
const std::string missingFragment(msg::missingFragment);
const std::string truncated(msg::truncatedLink);
const std::string encrypted(msg::encrypted);
const std::string unknown(msg::unknownFailure);

// The table is read top to bottom in the order arErr tries its rules: a line that matches two
// rules must get the earlier rule's message, as the trailing comments mark.
TEST(ArErr, RulesInOrder) {
    const struct {
        std::string text;
        const std::string& want;
    } cases[] = {
        {"Unsupported URL: https://example.com/", unsupported},
        {"[generic] None: '--exec=x' is not a valid URL. Set --default-search \"ytsearch\"", unsupported},
        {"Sign in to confirm you're not a bot", bot},
        {"SIGN IN TO CONFIRM your age", age},  // before the bot check
        {"Sign in to confirm your age. This video may be inappropriate for some users.", age},
        {"sIgN iN tO cOnFiRm", bot},
        {"are you Not A Bot?", bot},
        {"Private video; sign in to confirm you're not a bot", bot},  // the bot check before the private video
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
        {"Unable to download webpage: <urlopen error [Errno 111] Connection refused>", refusedConn},
        {"getaddrinfo failed", noName},
        {"[Errno 101] Network is unreachable", offline},
        {"The read operation timed out", timedOut},
        {"<urlopen error [SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed>", tls},
        {"Unsupported URL: timed out", unsupported},  // rule 1 first
        {"unable to download video data: HTTP Error 404: File not found", notFound},
        {"Unable to download video subtitles for 'ar': HTTP Error 404: File not found", subtitlesFailed},
        {"Unable to download video subtitles for 'ar': HTTP Error 403: Forbidden", subtitlesFailed},
        {"HTTP Error 410: Gone", notFound},
        {"Unable to download webpage: HTTP Error 404: Not Found", notFound},  // the page itself, too
        {"Video unavailable", unavailable},
        {"This video is not available in your country", geo},
        {"This video is not available from your location due to geo restriction", geo},
        {"Incomplete YouTube ID abc. URL https://www.youtube.com/watch?v=abc looks truncated.", truncated},
        {"خطأ: Video Unavailable", unavailable},
        // The two non-ASCII capitals whose lower case is ASCII: İ -> i, KELVIN SIGN -> k.
        {"S\xC4\xB0GN IN TO CONFIRM", bot},
        {"NETWOR\xE2\x84\xAA IS UNREACHABLE", offline},
    };
    for (const auto& c : cases) EXPECT_EQ(arErr(c.text), c.want) << c.text;
}

TEST(ArErr, AnUnknownFailureIsAFixedSentenceWithTheEnginesWordsAsDetails) {
    // The inputs are an empty string, unknown English, Arabic, a bare status number without "HTTP
    // Error" and an unknown Windows error number, and no rule matches any of them.
    for (const char* text : {"", "Something Odd HAPPENED", "فشل التحميل", "404 Not Found", "[WinError 50] x"}) {
        EXPECT_EQ(arErr(text), unknown) << text;
        // The junk before the ERROR line shows that engineError runs lastLine first: details hold
        // only the text after the prefix, and for the empty text the prefix alone yields empty
        // details.
        const Error e = engineError(std::string("junk\nERROR: ") + text);
        EXPECT_EQ(e.text, unknown) << text;
        EXPECT_EQ(e.details, text);
    }
    // Without any error output, the run's own reason is the details.
    const Error quiet = engineError("", "exit status 1");
    EXPECT_EQ(quiet.text, unknown);
    EXPECT_EQ(quiet.details, "exit status 1");
}

// Output that ends in the tool's generic exit line is classified by the lines it wrote before that
// line; when none of them matches a rule, the result is the unknown message.
TEST(EngineError, FfmpegsOwnLinesTellWhyItExited) {
    const struct {
        std::string text;
        const std::string& want;
    } cases[] = {
        {"[hls @ 0x1] SAMPLE-AES encryption is not supported yet\nERROR: ffmpeg exited with code 1", encrypted},
        {"[https @ 0x2] HTTP error 404 Not Found\n[hls @ 0x3] Server returned 404 Not Found\n"
         "ERROR: ffmpeg exited with code 1",
         missingFragment},
        // An address of ffmpeg's output holding "403" is no refusal of the site.
        {"[hls @ 0x5640312a] Opening 'x' for reading\nERROR: ffmpeg exited with code 1", unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(engineError(c.text).text, c.want) << c.text;
}

}  // namespace
}  // namespace dv

namespace dv {
namespace {

// More copies, for the file-system, broken-download, sign-in, DRM and missing-format messages.
const std::string diskFull(msg::diskFull);
const std::string readOnly(msg::readOnly);
const std::string nameTooLong(msg::nameTooLong);
const std::string denied(msg::denied);
const std::string signInWall(msg::signInWall);
const std::string dropped(msg::dropped);
const std::string drm(msg::drm);
const std::string noFormat(msg::noFormat);

// What the real yt-dlp wrote when it failed, captured by
// tests/engine/fixtures/capture_engine_errors.py: {case: {"stderr": ...}}.
OrderedJson engineCaptures() {
    // DV_ENGINE_FIXTURES is a compile-time definition that names the fixture folder.
    auto text = readFile(std::string(DV_ENGINE_FIXTURES) + "/engine_errors.json");
    // error() is read only when the read failed.
    EXPECT_TRUE(text) << "engine_errors.json: " << (text ? "" : text.error().text);
    // On any failure an empty object comes back, so each caller's contains check fails and reports
    // the missing capture.
    if (!text) return OrderedJson::object();
    auto json = parseJson(text.value());
    EXPECT_TRUE(json && json->is_object()) << "engine_errors.json is no JSON object";
    return json ? *json : OrderedJson::object();
}

// Each case pairs a key in the captures file with the expected message; several captures share one
// message, such as the five ways a download breaks off.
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
        {"age_wall", age},
        {"geo_wall", geo},
        {"page_not_found", notFound},
        {"file_not_found", notFound},
        {"gone", notFound},
        {"refused", refusedConn},
        {"name_not_resolved", noName},
        {"tls_failure", tls},
        {"page_timeout", timedOut},
        {"truncated_link", truncated},
        {"missing_fragment", missingFragment},
        {"sample_aes", encrypted},
    };
    const OrderedJson captures = engineCaptures();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capture);
        // ASSERT leaves the whole test at the first missing capture, not just this case;
        // SCOPED_TRACE names the case in the report.
        ASSERT_TRUE(captures.contains(c.capture)) << "not captured";
        const std::string err = captures[c.capture]["stderr"].get<std::string>();
        const Error e = engineError(err);
        EXPECT_EQ(e.text, c.want) << "from: " << lastLine(err);
        // The details must equal lastLine of the whole stderr, so what the user can expand is the
        // engine's own explaining line.
        EXPECT_EQ(e.details, lastLine(err));
        // Not a word of the engine's English in the sentence.
        for (char ch : e.text) EXPECT_FALSE((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z' && ch != 'D' && ch != 'R' && ch != 'M')) << e.text;
    }
}

// The quoted paths and messages carry words such as "HTTP 403", "not available" or "Unsupported
// URL" that other rules match; the errno or WinError rule must win over them. An unknown number in
// either form gives the unknown message.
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
        {"[WinError 50] The request is not supported", unknown},
        {"[Errno 130] not ours", unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(arErr(c.text), c.want) << c.text;
}

// A "Got error" line from the download step means a transfer broke off, while "Unable to download
// webpage" means the page fetch failed; the same words, such as "timed out" or a connection reset,
// get different messages in each.
TEST(ArErr, DownloadsThatBreakOffAndPagesThatNeverAnswerStayApart) {
    const struct {
        std::string text;
        const std::string& want;
    } cases[] = {
        {"[download] Got error: timed out. Giving up after 10 retries", dropped},
        {"[download] Got error: HTTP Error 403: Forbidden. Giving up after 10 retries", siteChanged},
        {"[generic] x: Unable to download webpage: The read operation timed out", timedOut},
        {"[generic] x: Unable to download webpage: [Errno 104] Connection reset by peer", offline},
        {"[Errno 104] Connection reset by peer", dropped},
        {"fragment 3 not found, unable to continue", missingFragment},
        {"[Vendor] x: The requested site is known to use DRM protection. It will NOT be supported.", drm},
        {"[generic] x: No video formats found!", noFormat},
        {"[generic] x: Requested format is not available. Use --list-formats", noFormat},  // before "not available"
    };
    for (const auto& c : cases) EXPECT_EQ(arErr(c.text), c.want) << c.text;
}

// updateErr takes the update run's output and whether the run was stopped at the time limit, and
// returns one of seven sentences that share one prefix.
TEST(UpdateErr, FixedArabicReasonsAndNeverTheEnginesText) {
    const std::string head = "التحديث فشل: ";
    const std::string offlineUpdate = head + "مقدرتش أوصل لسيرفر التحديثات. اتأكد إن النت شغال وجرّب تاني.";
    const std::string cannotWrite = head + "مقدرتش أكتب النسخة الجديدة على الجهاز. اقفل البرنامج وافتحه تاني وجرّب.";
    const std::string refused = head + "النسخة دي من المحرك مبتتحدّثش من جوه البرنامج.";
    const std::string broken = head + "النسخة الجديدة وصلت ناقصة أو بايظة. جرّب تاني بعد شوية.";
    const std::string other = head + "حصلت مشكلة في التحديث. جرّب تاني بعد شوية.";
    const std::string notRun = head + "مقدرتش أشغّل المحرك. اقفل البرنامج وافتحه تاني.";
    const std::string late = head + "التحديث أخد وقت أطول من اللازم فوقّفته. جرّب تاني بعد شوية.";

    const OrderedJson captures = engineCaptures();
    ASSERT_TRUE(captures.contains("update_offline"));
    // Real offline output from the captures, checked next to the hand-written fetch failure.
    const std::string offlineRun = captures["update_offline"]["stderr"].get<std::string>();

    const struct {
        const char* what;
        std::string err;
        // True when the update run was stopped for taking too long; the one case that sets it has
        // output with no ERROR line.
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
        // No case may hold any of these English fragments, so none of the engine's text reaches
        // the user.
        for (const char* english : {"ERROR", "http", "Unable", "yt-dlp", "version"})
            EXPECT_EQ(m.find(english), std::string::npos) << english;
    }
}

}  // namespace
}  // namespace dv
