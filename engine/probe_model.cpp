#include "engine/probe_model.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "platform/messages.h"
#include "platform/text.h"

namespace dv {

namespace {

// [{"duration": 2.0, ...}, ...]: read leniently, what is no number is
// left out. A sum that is not a finite positive number counts as none.
bool decodeFragments(const OrderedJson& j, double& sum) {
    if (!j.is_array()) return true;
    double total = 0;
    for (const auto& frag : j) {
        if (!frag.is_object()) continue;
        auto d = frag.find("duration");
        if (d != frag.end() && d->is_number()) total += d->get<double>();
    }
    // Summed fractions drift (6.000000000000001): whole milliseconds.
    sum = std::isfinite(total) && total > 0 ? std::round(total * 1000) / 1000 : 0;
    return true;
}

bool decodeFormat(const OrderedJson& j, YtFormat& f) {
    return FieldDecoder()
        .custom("fragments", [&f](const OrderedJson& v) { return decodeFragments(v, f.fragmentsDuration); })
        .text("format_id", f.formatId)
        .text("ext", f.ext)
        .text("vcodec", f.vcodec)
        .text("acodec", f.acodec)
        .text("url", f.url)
        .text("protocol", f.protocol)
        .integer("height", f.height)
        .number("filesize", f.filesize)
        .number("filesize_approx", f.filesizeApprox)
        .number("tbr", f.tbr)
        .number("abr", f.abr)
        .decode(j);
}

bool decodeFormats(const OrderedJson& j, std::vector<YtFormat>& out) {
    if (!j.is_array()) return false;
    out.clear();
    out.reserve(j.size());
    for (const auto& e : j) {
        YtFormat f;  // a null entry stays an empty format
        if (!decodeFormat(e, f)) return false;
        out.push_back(std::move(f));
    }
    return true;
}

// {"ar": [{"ext": "vtt", "url": ..., "name": "Arabic"}, ...], ...}
// Read leniently, like list entries: what is not of this form is left out.
// At most cap languages are kept.
bool decodeSubtitles(const OrderedJson& j, bool automatic, std::vector<YtSubtitle>& out,
                     size_t cap = subtitlesSeenCap) {
    if (!j.is_object()) return true;
    for (auto it = j.begin(); it != j.end() && out.size() < cap; ++it) {
        const OrderedJson& tracks = it.value();
        if (!tracks.is_array() || tracks.empty()) continue;
        YtSubtitle s{it.key(), "", automatic};
        const OrderedJson& first = tracks.front();
        if (first.is_object()) {
            auto name = first.find("name");
            if (name != first.end() && name->is_string()) s.name = name->get<std::string>();
        }
        out.push_back(std::move(s));
    }
    return true;
}

// The thumbnail of a flat entry comes as a list of sizes ("thumbnails"),
// smallest first: the last one with a link.
std::string lastThumbnail(const OrderedJson& j) {
    std::string out;
    if (!j.is_array()) return out;
    for (const auto& t : j) {
        if (!t.is_object()) continue;
        auto url = t.find("url");
        if (url != t.end() && url->is_string() && !url->get<std::string>().empty()) out = url->get<std::string>();
    }
    return out;
}

// A list's entries come unprocessed from the site (the flat listing skips
// yt-dlp's own checks), so one odd field must not cost the whole list: a
// field of the wrong type is left empty.
YtEntry decodeEntry(const OrderedJson& j) {
    YtEntry e;
    auto text = [&j](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    e.type = text("_type");
    e.url = text("url");
    e.title = text("title");
    e.thumbnail = text("thumbnail");
    if (auto it = j.find("thumbnails"); e.thumbnail.empty() && it != j.end()) e.thumbnail = lastThumbnail(*it);
    if (auto it = j.find("duration"); it != j.end() && it->is_number()) e.duration = it->get<double>();
    if (!std::isfinite(e.duration) || e.duration < 0) e.duration = 0;
    // A few languages an entry are enough for the list's choice, and keep a
    // long list small.
    if (auto it = j.find("subtitles"); it != j.end()) decodeSubtitles(*it, false, e.subtitles, entrySubtitlesCap);
    if (auto it = j.find("automatic_captions"); it != j.end())
        decodeSubtitles(*it, true, e.subtitles, 2 * entrySubtitlesCap);
    return e;
}

bool decodeEntries(const OrderedJson& j, YtInfo& info) {
    if (!j.is_array()) return false;
    info.entries.clear();
    info.entriesSeen = 0;
    std::int64_t index = 0;
    for (const auto& e : j) {
        ++index;  // a skipped entry keeps its number: yt-dlp's item numbers count it
        if (!e.is_object()) continue;  // yt-dlp writes null for an entry it could not list
        ++info.entriesSeen;
        if (info.entries.size() >= entriesCap) continue;
        info.entries.push_back(decodeEntry(e));
        info.entries.back().index = index;
    }
    return true;
}

// Estimates become whole bytes by dropping the fraction; a value beyond the
// integer range (only from absurd input) is held at its edge instead of
// overflowing.
std::int64_t toSize(double bytes) {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::isnan(bytes)) return 0;
    if (bytes >= limit) return std::numeric_limits<std::int64_t>::max();
    if (bytes <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(bytes);
}

bool hasCodec(const std::string& codec) { return !codec.empty() && codec != "none"; }

bool isAudioOnly(const YtFormat& f) { return mayHaveSound(f) && !mayHavePicture(f); }

// yt-dlp's audio extensions: a format of one of these without a known
// video codec is sound only, whatever its codecs say.
bool isAudioExt(const std::string& ext) {
    for (const char* e : {"m4a", "mp3", "aac", "opus", "ogg", "oga", "wav", "flac", "weba", "mka", "ac3", "eac3"})
        if (ext == e) return true;
    return false;
}

bool isAvc(const YtFormat& f) { return startsWith(f.vcodec, "avc1"); }

// H.264 is what every player can open, so it is preferred at a height over
// any bit rate of another codec; within one codec family the higher rate wins.
bool betterVideo(const YtFormat& candidate, const YtFormat& recorded) {
    if (isAvc(candidate) != isAvc(recorded)) return isAvc(candidate);
    return candidate.tbr > recorded.tbr;
}

std::string resolutionName(std::int64_t h) {
    if (h >= 2160) return "4K";
    if (h >= 1440) return "2K";
    if (h >= 1080) return "Full HD";
    if (h >= 720) return "HD";
    return "";
}

Option fixedChoice(std::string_view id) {
    if (id == "vbest") return {"vbest", std::string(msg::choiceBest), "video", "best", 0, "", false};
    if (id == "amp3") return {"amp3", std::string(msg::choiceMp3), "audio", "mp3", 0, "192 kbps", false};
    return {"am4a", std::string(msg::choiceBestAudio), "audio", "m4a", 0, std::string(msg::choiceBestAudioSub), false};
}

// true, false or null (unknown): only true makes a live broadcast.
bool decodeLive(const OrderedJson& j, YtInfo& info) {
    if (!j.is_boolean()) return true;
    info.liveKnown = true;
    if (j.get<bool>()) info.live = true;
    return true;
}

// Parses the description, leaving out what list entries carry beyond the
// few fields read from them: a page of several videos describes each one
// whole (formats, request headers ...), several KiB an entry that would
// otherwise be held in memory for nothing.
std::optional<OrderedJson> parseDescription(std::string_view json) {
    // Keys of the top object come at depth 1, keys of an entry at depth 3.
    bool inEntries = false;
    auto keep = [&inEntries](int depth, OrderedJson::parse_event_t event, OrderedJson& parsed) {
        if (event != OrderedJson::parse_event_t::key) return true;
        if (depth == 1) inEntries = parsed == "entries";
        if (depth != 3 || !inEntries) return true;
        for (const char* k : {"_type", "url", "title", "thumbnail", "thumbnails", "duration", "subtitles",
                              "automatic_captions"})
            if (parsed == k) return true;
        return false;
    };
    OrderedJson v = OrderedJson::parse(json.begin(), json.end(), keep, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<YtInfo> decodeYtInfo(std::string_view json) {
    auto parsed = parseDescription(json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    YtInfo info;
    std::vector<YtSubtitle> own, automatic;
    bool ok = FieldDecoder()
                  .text("title", info.title)
                  .text("thumbnail", info.thumbnail)
                  .number("duration", info.duration)
                  .text("uploader", info.uploader)
                  .custom("formats", [&info](const OrderedJson& j) { return decodeFormats(j, info.formats); })
                  .text("_type", info.type)
                  .custom("is_live", [&info](const OrderedJson& j) { return decodeLive(j, info); })
                  .custom("live_status",
                          [&info](const OrderedJson& j) {
                              if (!j.is_string()) return true;
                              info.liveKnown = true;
                              if (j.get<std::string>() == "is_live") info.live = true;
                              return true;
                          })
                  .custom("entries", [&info](const OrderedJson& j) { return decodeEntries(j, info); })
                  .custom("subtitles", [&own](const OrderedJson& j) { return decodeSubtitles(j, false, own); })
                  .custom("automatic_captions",
                          [&automatic](const OrderedJson& j) { return decodeSubtitles(j, true, automatic); })
                  .decode(*parsed);
    if (!ok) return std::nullopt;
    if (!std::isfinite(info.duration) || info.duration <= 0) {
        info.duration = 0;
        for (const YtFormat& f : info.formats) info.duration = std::max(info.duration, f.fragmentsDuration);
    }
    info.subtitles = std::move(own);
    for (auto& s : automatic) info.subtitles.push_back(std::move(s));
    return info;
}

SizeGuess sizeEstimate(const YtFormat& f, double duration) {
    if (f.filesize > 0) return {f.filesize, false};
    if (f.filesizeApprox > 0) return {f.filesizeApprox, true};
    const double rate = f.tbr == 0 ? f.abr : f.tbr;
    if (rate > 0 && duration > 0) return {rate * 1000 * 0.125 * duration, true};
    return {};
}

bool mayHavePicture(const YtFormat& f) {
    if (f.vcodec == "none") return false;
    if (hasCodec(f.vcodec) || f.height > 0) return true;
    return !isAudioExt(f.ext);
}

bool mayHaveSound(const YtFormat& f) { return f.acodec != "none"; }

std::vector<Option> buildOptions(const YtInfo& info) {
    // A live broadcast has no length yet: nothing to multiply a rate by.
    const double duration = info.live ? 0 : info.duration;

    const YtFormat* bestAudio = nullptr;
    bool sound = false, picture = false;
    for (const YtFormat& f : info.formats) {
        sound = sound || mayHaveSound(f);
        picture = picture || mayHavePicture(f);
        if (!isAudioOnly(f)) continue;
        if (!bestAudio || f.abr > bestAudio->abr || (f.abr == bestAudio->abr && f.ext == "m4a")) bestAudio = &f;
    }
    // A source that lists no format at all is left to the engine to decide.
    if (info.formats.empty()) sound = picture = true;

    std::map<std::int64_t, const YtFormat*, std::greater<>> byHeight;  // highest first
    for (const YtFormat& f : info.formats) {
        if (!mayHavePicture(f) || f.height < 100) continue;
        auto [it, fresh] = byHeight.try_emplace(f.height, &f);
        if (!fresh && betterVideo(f, *it->second)) it->second = &f;
    }

    std::vector<Option> out;
    out.reserve(byHeight.size() + 3);
    for (const auto& [h, f] : byHeight) {
        SizeGuess size = sizeEstimate(*f, duration);
        if (f->acodec == "none" && bestAudio && size.bytes > 0) {
            const SizeGuess audio = sizeEstimate(*bestAudio, duration);
            size.bytes += audio.bytes;
            size.approx = size.approx || audio.approx || audio.bytes == 0;
        }
        const std::string height = std::to_string(h);
        out.push_back({"v" + height, height + "p", "video", height, toSize(size.bytes), resolutionName(h),
                       size.bytes > 0 && size.approx});
    }

    if (byHeight.empty() && picture) {
        SizeGuess biggest;
        for (const YtFormat& f : info.formats) {
            if (!mayHavePicture(f)) continue;
            const SizeGuess g = sizeEstimate(f, duration);
            if (g.bytes > biggest.bytes) biggest = g;
        }
        Option best = fixedChoice("vbest");
        best.size = toSize(biggest.bytes);
        best.approx = biggest.bytes > 0 && biggest.approx;
        out.push_back(std::move(best));
    }

    if (!sound) return out;

    // 192 kbit/s is 24000 bytes a second.
    Option mp3 = fixedChoice("amp3");
    if (duration > 0) mp3.size = toSize(24000 * duration);
    mp3.approx = mp3.size > 0;
    out.push_back(std::move(mp3));

    // The best sound alone; from a source whose sound comes only inside the
    // video, the highest sound rate of those formats. Without either, assume
    // 128 kbit/s.
    Option m4a = fixedChoice("am4a");
    SizeGuess audio;
    if (bestAudio) {
        audio = sizeEstimate(*bestAudio, duration);
    } else {
        double abr = 0;
        for (const YtFormat& f : info.formats)
            if (mayHaveSound(f)) abr = std::max(abr, f.abr);
        if (abr > 0 && duration > 0) audio = {abr * 1000 * 0.125 * duration, true};
    }
    if (toSize(audio.bytes) == 0 && duration > 0) audio = {16000 * duration, true};
    m4a.size = toSize(audio.bytes);
    m4a.approx = m4a.size > 0 && audio.approx;
    out.push_back(std::move(m4a));

    return out;
}

std::string singleVideoTitle(std::string_view title) {
    constexpr std::string_view one = " (1)";
    if (title.size() > one.size() && title.substr(title.size() - one.size()) == one) title.remove_suffix(one.size());
    return std::string(title);
}

}  // namespace dv
