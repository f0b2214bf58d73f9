// yt-dlp's "-J" description, from the decode to the "/api/info" reply text.
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "api/info_reply.h"
#include "engine/media_list.h"
#include "engine/probe_model.h"
#include "fuzz_check.h"
#include "platform/json.h"
#include "platform/text.h"

namespace {

// An empty string is not a number, so an empty value fails.
bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void checkOptions(const dv::YtInfo& info, const std::vector<dv::Option>& opts) {
    // The layout is video choices first, then "amp3" and "am4a" as the last two.
    FUZZ_CHECK(opts.size() >= 3);
    FUZZ_CHECK(opts[opts.size() - 2].id == "amp3");
    FUZZ_CHECK(opts.back().id == "am4a");

    // Only a format at least 100 high with a real video codec counts; without one, the choices are
    // just "vbest" and the two audio entries.
    bool anyHeight = false;
    for (const auto& f : info.formats)
        if (f.height >= 100 && !f.vcodec.empty() && f.vcodec != "none") anyHeight = true;
    if (!anyHeight) {
        FUZZ_CHECK(opts.size() == 3);
        FUZZ_CHECK(opts[0].id == "vbest");
    }

    std::set<std::string> ids;
    // Starting at INT64_MAX lets the first height pass the strict "<", and each later one must be
    // lower, so heights never repeat.
    std::int64_t lastHeight = INT64_MAX;
    for (size_t i = 0; i < opts.size(); ++i) {
        const dv::Option& o = opts[i];
        FUZZ_CHECK(ids.insert(o.id).second);
        FUZZ_CHECK(o.size >= 0);
        FUZZ_CHECK(o.kind == "video" || o.kind == "audio");
        // "i + 2 < opts.size()" leaves out the two audio entries at the end: with five options,
        // only indices 0 to 2 are checked, and "vbest" is skipped wherever it sits.
        if (i + 2 < opts.size() && o.id != "vbest") {
            // One choice per height, highest first.
            FUZZ_CHECK(o.kind == "video");
            FUZZ_CHECK(allDigits(o.value));
            FUZZ_CHECK(o.id == "v" + o.value);
            FUZZ_CHECK(o.label == o.value + "p");
            const std::int64_t h = std::stoll(o.value);
            FUZZ_CHECK(h >= 100);
            FUZZ_CHECK(h < lastHeight);
            lastHeight = h;
        }
    }
}

void checkReplyText(const dv::YtInfo& info, const std::vector<dv::Option>& opts, const std::string& text) {
    // Compact and safe to embed: no raw control bytes, no "<", ">" or "&".
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        FUZZ_CHECK(c >= 0x20);
        FUZZ_CHECK(c != '<' && c != '>' && c != '&');
    }
    auto back = dv::parseJson(text);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->is_object());

    // A map: keys in ascending byte order.
    std::string previous;
    bool first = true;
    for (auto it = back->begin(); it != back->end(); ++it) {
        // A strict "<" also rules out a repeated key.
        FUZZ_CHECK(first || previous < it.key());
        previous = it.key();
        first = false;
    }
    // A live item adds a seventh top-level key to the six every reply has.
    FUZZ_CHECK(back->size() == (info.live ? 7u : 6u));

    // Subtitle languages: only codes fit for a command line, no repeats.
    const auto& subs = (*back)["subtitles"];
    FUZZ_CHECK(subs.is_array() && subs.size() <= dv::subtitlesCap);
    std::set<std::string> langs;
    for (const auto& s : subs) {
        FUZZ_CHECK(dv::isSubtitleLang(s["lang"].get<std::string>()));
        // The "+" marks automatic captions, so one language may appear once written and once
        // automatic, "en" and "en+", but neither twice.
        FUZZ_CHECK(langs.insert(s["lang"].get<std::string>() + (s["auto"].get<bool>() ? "+" : "")).second);
    }

    // The title goes through singleVideoTitle; thumbnail and uploader pass through unchanged.
    FUZZ_CHECK((*back)["title"] == dv::singleVideoTitle(info.title));
    FUZZ_CHECK((*back)["thumbnail"] == info.thumbnail);
    FUZZ_CHECK((*back)["uploader"] == info.uploader);
    const auto& d = (*back)["duration"];
    // A non-finite duration must come out as null, since JSON has no number for it.
    if (std::isfinite(info.duration)) {
        // Numbers read back exactly.
        FUZZ_CHECK(d.is_number());
        FUZZ_CHECK(d.get<double>() == info.duration);
    } else {
        FUZZ_CHECK(d.is_null());
    }

    const auto& o = (*back)["options"];
    FUZZ_CHECK(o.is_array());
    FUZZ_CHECK(o.size() == opts.size());
    for (size_t i = 0; i < opts.size(); ++i) {
        const auto& j = o[i];
        // "approx" is present only when set; with six keys the order check stops before reaching
        // it.
        FUZZ_CHECK(j.is_object() && j.size() == (opts[i].approx ? 7u : 6u));
        static const char* order[] = {"id", "label", "kind", "value", "size", "sub", "approx"};
        size_t k = 0;
        for (auto it = j.begin(); it != j.end(); ++it, ++k) FUZZ_CHECK(it.key() == order[k]);
        FUZZ_CHECK(j["id"] == opts[i].id);
        FUZZ_CHECK(j["value"] == opts[i].value);
        FUZZ_CHECK(j["size"].is_number_integer());
        FUZZ_CHECK(j["size"].get<std::int64_t>() == opts[i].size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    auto info = dv::decodeYtInfo(in);
    if (!info) return 0;

    // Whatever decodes is valid JSON: an object or a document the decoder
    // takes as empty.
    auto parsed = dv::parseJson(in);
    // A successful decode implies the input parses as a JSON object.
    FUZZ_CHECK(parsed.has_value() && parsed->is_object());

    for (const auto& f : info->formats) {
        // The estimate must be a number and never negative, for any format and duration, even a
        // non-finite one.
        const double s = dv::sizeEstimate(f, info->duration).bytes;
        FUZZ_CHECK(!std::isnan(s) && s >= 0);
    }

    const auto opts = dv::buildOptions(*info);
    checkOptions(*info, opts);
    checkReplyText(*info, opts, dv::encodeJson(dv::infoReply(*info)));

    // A list's items: numbers rising, links that are web links or nothing.
    if (dv::isListInfo(*info)) {
        auto list = dv::parseJson(dv::encodeJson(dv::listReply(*info)));
        FUZZ_CHECK(list.has_value());
        // Starting at 0 means the first index must be at least 1, and each later one strictly
        // higher.
        std::int64_t last = 0;
        for (const auto& item : (*list)["items"]) {
            FUZZ_CHECK(item["index"].get<std::int64_t>() > last);
            last = item["index"].get<std::int64_t>();
            const std::string url = item["url"].get<std::string>();
            FUZZ_CHECK(url.empty() || dv::isWebLink(url));
        }
        // However many entries the description holds, the list reply keeps at most entriesCap
        // items.
        FUZZ_CHECK((*list)["items"].size() <= dv::entriesCap);
    }
    return 0;
}
