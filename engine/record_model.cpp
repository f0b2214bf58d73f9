/*
 * Turns the engine's JSON description of a live source into one or two stream inputs and builds
 * the ffmpeg command lines that record and then remux it. decodeStreamTarget checks each format
 * object with decodeInput, and recordArgs passes each input's headers through headerBlock before
 * its "-i". remuxArgs stands apart and only needs the paths. Every function here is pure, with no
 * shared state.
 */
#include "engine/record_model.h"

#include "platform/json.h"
#include "platform/text.h"

namespace dv {

namespace {

bool tokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds an ASCII capital to lower case, so 'A' (0x41) tests as 'a' (0x61);
    // characters such as '@' or '[' fold to non-letters and still fail.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool cleanLink(std::string_view s) {
    // Beyond the http(s) check, any space, control byte or DEL anywhere rejects the link, so it
    // cannot split ffmpeg's argument or request line.
    if (!isWebLink(s)) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

// "url" and "http_headers" of a format object; false when of another form.
bool decodeInput(const OrderedJson& j, StreamInput& in) {
    if (!j.is_object()) return false;
    auto url = j.find("url");
    if (url == j.end() || !url->is_string() || !cleanLink(url->get<std::string>())) return false;
    in.url = url->get<std::string>();
    // Missing or non-object headers leave the list empty, and a header whose value is not a string
    // is dropped alone without failing the format.
    if (auto h = j.find("http_headers"); h != j.end() && h->is_object()) {
        for (auto it = h->begin(); it != h->end(); ++it)
            if (it.value().is_string()) in.headers.emplace_back(it.key(), it.value().get<std::string>());
    }
    return true;
}

}  // namespace

std::vector<std::string> resolveArgs(const std::string& url) {
    // One stream with both when there is one, else the best of each.
    return {"-J", "--no-playlist", "--no-warnings", "-f", "best/bestvideo+bestaudio", url};
}

std::optional<StreamTarget> decodeStreamTarget(std::string_view json) {
    // Parsing without exceptions turns malformed JSON into a discarded value, which the next line
    // rejects.
    OrderedJson j = OrderedJson::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    StreamTarget t;
    if (auto title = j.find("title"); title != j.end() && title->is_string()) t.title = title->get<std::string>();
    // A non-null "requested_formats" wins over any top-level "url". Zero entries, more than two,
    // or one bad entry rejects the whole target.
    if (auto req = j.find("requested_formats"); req != j.end() && !req->is_null()) {
        if (!req->is_array() || req->empty() || req->size() > 2) return std::nullopt;
        for (const auto& f : *req) {
            StreamInput in;
            if (!decodeInput(f, in)) return std::nullopt;
            t.inputs.push_back(std::move(in));
        }
        return t;
    }
    StreamInput in;
    if (!decodeInput(j, in)) return std::nullopt;
    t.inputs.push_back(std::move(in));
    return t;
}

std::string headerBlock(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out;
    for (const auto& [name, value] : headers) {
        bool ok = !name.empty();
        for (unsigned char c : name) ok = ok && tokenChar(c);
        // Tab is allowed in a value, but CR, LF, other control bytes and DEL drop the header.
        for (unsigned char c : value) ok = ok && (c >= 0x20 || c == '\t') && c != 0x7f;
        if (!ok) continue;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    return out;
}

std::vector<std::string> recordArgs(const StreamTarget& t, const std::string& tsPath) {
    std::vector<std::string> a = {"-hide_banner", "-loglevel", "error", "-y"};
    for (const StreamInput& in : t.inputs) {
        // Input options, per input: the playlist and every segment it names
        // go through these protocols only.
        a.insert(a.end(), {"-protocol_whitelist", "http,https,tcp,tls,crypto,hls"});
        if (std::string h = headerBlock(in.headers); !h.empty()) a.insert(a.end(), {"-headers", h});
        a.insert(a.end(), {"-i", in.url});
    }
    // With two inputs, picture comes from the first and sound from the second; the "?" lets ffmpeg
    // go on when that stream is absent.
    if (t.inputs.size() == 2) a.insert(a.end(), {"-map", "0:v:0?", "-map", "1:a:0?"});
    // Each packet reaches the file as it comes: the list shows the size grow,
    // and a recorder that dies leaves everything it had.
    a.insert(a.end(), {"-c", "copy", "-flush_packets", "1", "-f", "mpegts", tsPath});
    return a;
}

std::vector<std::string> remuxArgs(const std::string& tsPath, const std::string& mp4Path) {
    return {"-nostdin", "-hide_banner", "-loglevel", "error", "-y",   "-i", tsPath, "-c",
            "copy",     "-movflags",    "+faststart", "-f",     "mp4", mp4Path};
}

}  // namespace dv
