#include "engine/errors.h"

#include <array>
#include <span>
#include <vector>

#include "platform/messages.h"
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

// Tried in order; the first rule with a phrase in the text decides.
//  - The file-system failures come first: their text names the file, and a
//    title can hold anything ("403", "not available" ...). yt-dlp writes
//    Python's errno text ("[Errno 28] No space left on device"); on Windows
//    some arrive as "[WinError N] ..." instead.
//  - A subtitle file that cannot be fetched fails the whole download; its
//    text carries the HTTP error, which must not read as the video's.
//  - A link cut short is the link's fault, whatever the site says of it.
//  - The age check asks to "sign in to confirm your age", which must not
//    read as the bot check's "sign in to confirm you're not a bot".
//  - A text that names a private video and carries a 403 is about the
//    private video.
//  - The geo wall says "not available", so it comes before the 403 rule
//    and the plain "not available".
//  - A missing fragment is a 404 of one piece of a stream: it says so
//    ("fragment 2 not found, unable to continue") and must not read as a
//    dropped connection or as a missing page.
//  - A 404 or 410 is a page or file that is not there, during the analysis
//    ("Unable to download webpage: HTTP Error 404") and the download alike,
//    so it comes before the webpage rule.
//  - The connection's own failures (refused, no such name, TLS) name their
//    cause inside "Unable to download webpage: <urlopen error ...>", so
//    they come before it too.
//  - "[download] Got error: ..." is yt-dlp giving up on a download whose
//    connection broke part-way (reset, short read, silence); it comes before
//    the plain "timed out" of a page that never answered. A 403 there is the
//    site refusing, and stays with the 403 rule before it.
//  - Sample encryption (SAMPLE-AES, other than Apple's DRM) and AES-256
//    reach ffmpeg, which fails without a word of why; the engine's HLS
//    reader names them in its own message first.
//  - "Requested format is not available" must not read as a missing video.
constexpr std::array<Rule, 26> rules{{
    {{"[errno 28]", "no space left", "[winerror 112]", "not enough space on the disk"}, msg::diskFull},
    {{"[errno 30]", "read-only file system", "[winerror 19]", "write protected"}, msg::readOnly},
    {{"[errno 36]", "file name too long", "[winerror 206]", "filename or extension is too long"}, msg::nameTooLong},
    {{"[errno 13]", "permission denied", "[winerror 5]", "access is denied"}, msg::denied},
    {{"unable to download video subtitles"}, msg::subtitlesFailed},
    {{"looks truncated", "incomplete youtube id"}, msg::truncatedLink},
    {{"unsupported url", "is not a valid url"}, msg::unsupportedLink},
    {{"confirm your age", "age-restricted", "age restricted", "inappropriate for some users"}, msg::ageWall},
    {{"sign in to confirm", "not a bot"}, msg::botCheck},
    {{"private video", "login required", "log in"}, msg::privateVideo},
    {{"registered users", "members-only", "members only", "join this channel", "--cookies"}, msg::signInWall},
    {{"geo restriction", "geo-restrict", "geo restrict", "from your location", "in your country"}, msg::geoWall},
    {{"drm protected", "drm-protected", "drm protection", "protected by drm"}, msg::drm},
    {{"403", "unable to extract", "nsig"}, msg::siteChanged},
    {{"not found, unable to continue", "fragment not found", "fragments not found"}, msg::missingFragment},
    {{"http error 404", "http error 410"}, msg::notFound},
    {{"connection refused", "[errno 111]", "[winerror 10061]", "actively refused"}, msg::connectionRefused},
    {{"getaddrinfo", "name or service not known", "name resolution", "nodename nor servname", "[errno -2]",
      "[errno -3]", "[errno 11001]", "[errno 11002]"},
     msg::nameNotResolved},
    {{"ssl:", "[ssl", "certificate verify failed", "certificate_verify_failed", "wrong version number"}, msg::tlsFailed},
    {{"[download] got error", "did not get any data blocks", "incompleteread", "content too short",
      "unable to continue"},
     msg::dropped},
    {{"timed out", "timeout"}, msg::timedOut},
    {{"unable to download webpage", "network is unreachable"}, msg::offline},
    {{"connection reset", "connection aborted", "remote end closed connection", "connection broken"}, msg::dropped},
    {{"sample-aes", "aes-256", "aes_256", "sample_aes", "encrypted"}, msg::encrypted},
    {{"requested format is not available", "requested format not available", "no video formats found"},
     msg::noFormat},
    {{"not available", "unavailable"}, msg::unavailable},
}};

// The self-update's own failures, without a word of the engine's English.
constexpr std::array<Rule, 4> updateRules{{
    {{"package manager", "cannot update", "cannot be updated", "not supported", "unofficial build", "re-download",
      "use git"},
     msg::updateNotHere},
    {{"verify the new executable", "checksum", "hash mismatch"}, msg::updateBroken},
    {{"unable to write", "administrator", "permission", "unable to move", "unable to overwrite", "unable to remove",
      "[errno 13]", "[errno 28]", "[errno 30]"},
     msg::updateCannotWrite},
    {{"version info", "fetch updates", "unable to download", "urlopen", "getaddrinfo", "timed out", "connection",
      "network"},
     msg::updateOffline},
}};

// ffmpeg's exit ("ffmpeg exited with code 1") says nothing of why; its own
// lines above it do. Only these phrases are looked for there: the rest of
// ffmpeg's output (addresses, stream names) would match the main table by
// chance.
constexpr std::array<Rule, 2> ffmpegRules{{
    {{"sample-aes", "aes-256", "encryption is not supported", "cenc", "decryption key"}, msg::encrypted},
    {{"server returned 404", "server returned 410"}, msg::missingFragment},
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
    return std::string(msg::unknownFailure);
}

Error engineError(std::string_view errText, std::string_view fallback) {
    std::string line = lastLine(errText);
    if (line.empty()) line = trimSpace(fallback);
    std::string message = arErr(line);
    if (lowerForMatch(line).find("ffmpeg exited") != std::string::npos) {
        if (std::string_view m = firstMatch(lowerForMatch(errText), ffmpegRules); !m.empty()) message = m;
    }
    return Error{.text = std::move(message), .details = std::move(line)};
}

std::string updateErr(std::string_view errText, bool timedOut) {
    std::string out(msg::updateFailed);
    if (timedOut) return out + std::string(msg::updateTooLong);
    const std::string line = lastLine(errText);
    if (line.empty()) return out + std::string(msg::updateNoEngine);
    const std::string lower = lowerForMatch(line);
    std::string_view m = firstMatch(lower, updateRules);
    return out + std::string(m.empty() ? msg::updateOther : m);
}

}  // namespace dv
