// The body of "/api/download".
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/dlreq.h"
#include "platform/paths.h"
#include "fuzz_check.h"
#include "platform/json.h"

namespace {

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// What a member must be for the request to be taken: missing or null, or
// the one type its field has. A whole number for "compress", within int64.
bool memberFits(const dv::OrderedJson& obj, const char* key, char type) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    switch (type) {
    case 's': return it->is_string();
    case 'n': return it->is_number();
    case 'i':
        if (it->is_number_unsigned()) return it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
        return it->is_number_integer();
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    auto req = dv::decodeDlReq(in);

    // The decision, worked out again from the parsed document.
    auto doc = dv::parseJson(in);
    bool expectTaken = false;
    if (doc && doc->is_object()) {
        expectTaken = memberFits(*doc, "url", 's') && memberFits(*doc, "kind", 's') &&
                      memberFits(*doc, "value", 's') && memberFits(*doc, "dir", 's') &&
                      memberFits(*doc, "compress", 'i') && memberFits(*doc, "duration", 'n');
        if (expectTaken) {
            auto text = [&](const char* key) {
                auto it = doc->find(key);
                return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            const std::string url = text("url"), kind = text("kind"), value = text("value"), dir = text("dir");
            // memberFits has admitted only a whole number within int64 here.
            bool levelOk = true;
            if (auto c = doc->find("compress"); c != doc->end() && !c->is_null())
                levelOk = c->is_number_unsigned() ? c->get<std::uint64_t>() <= 3 : c->get<std::int64_t>() <= 3;
            const bool choiceOk = (kind == "video" && (value == "best" || dv::isHeightValue(value))) ||
                                  (kind == "audio" && (value == "mp3" || value == "m4a"));
            expectTaken = (startsWith(url, "http://") || startsWith(url, "https://")) && choiceOk && levelOk &&
                          (dir.empty() || dv::isAbsoluteFolder(dir));
        }
    }
    FUZZ_CHECK(req.has_value() == expectTaken);
    if (!req) return 0;

    // The link is never something yt-dlp could read as an option, and the
    // choice and the folder are ones the run knows.
    FUZZ_CHECK(startsWith(req->url, "http://") || startsWith(req->url, "https://"));
    FUZZ_CHECK(req->kind == "video" || req->kind == "audio");
    FUZZ_CHECK(req->compress <= dv::maxCompressLevel);
    FUZZ_CHECK(req->dir.empty() || dv::isAbsoluteFolder(req->dir));

    // The record written out and read again is the same record.
    dv::OrderedJson again = {{"url", req->url},   {"kind", req->kind},         {"value", req->value},
                             {"dir", req->dir},   {"compress", req->compress}, {"duration", req->duration}};
    auto back = dv::decodeDlReq(dv::encodeJson(again));
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->url == req->url && back->kind == req->kind && back->value == req->value && back->dir == req->dir);
    FUZZ_CHECK(back->compress == req->compress);
    if (std::isfinite(req->duration)) FUZZ_CHECK(back->duration == req->duration);
    return 0;
}
