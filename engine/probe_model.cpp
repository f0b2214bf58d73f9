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

bool decodeFormat(const OrderedJson& j, ytFormat& f) {
    return FieldDecoder()
        .custom("fragments", [&f](const OrderedJson& v) { return decodeFragments(v, f.FragmentsDuration); })
        .text("format_id", f.FormatID)
        .text("ext", f.Ext)
        .text("vcodec", f.Vcodec)
        .text("acodec", f.Acodec)
        .integer("height", f.Height)
        .number("filesize", f.Filesize)
        .number("filesize_approx", f.FilesizeApprox)
        .number("tbr", f.Tbr)
        .number("abr", f.Abr)
        .decode(j);
}

bool decodeFormats(const OrderedJson& j, std::vector<ytFormat>& out) {
    if (!j.is_array()) return false;
    out.clear();
    out.reserve(j.size());
    for (const auto& e : j) {
        ytFormat f;  // a null entry stays an empty format
        if (!decodeFormat(e, f)) return false;
        out.push_back(std::move(f));
    }
    return true;
}

// {"ar": [{"ext": "vtt", "url": ..., "name": "Arabic"}, ...], ...}
// Read leniently, like list entries: what is not of this form is left out.
// At most cap languages are kept.
bool decodeSubtitles(const OrderedJson& j, bool automatic, std::vector<ytSubtitle>& out,
                     size_t cap = subtitlesSeenCap) {
    if (!j.is_object()) return true;
    for (auto it = j.begin(); it != j.end() && out.size() < cap; ++it) {
        const OrderedJson& tracks = it.value();
        if (!tracks.is_array() || tracks.empty()) continue;
        ytSubtitle s{it.key(), "", automatic};
        const OrderedJson& first = tracks.front();
        if (first.is_object()) {
            auto name = first.find("name");
            if (name != first.end() && name->is_string()) s.Name = name->get<std::string>();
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
ytEntry decodeEntry(const OrderedJson& j) {
    ytEntry e;
    auto text = [&j](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    e.Type = text("_type");
    e.URL = text("url");
    e.Title = text("title");
    e.Thumbnail = text("thumbnail");
    if (auto it = j.find("thumbnails"); e.Thumbnail.empty() && it != j.end()) e.Thumbnail = lastThumbnail(*it);
    if (auto it = j.find("duration"); it != j.end() && it->is_number()) e.Duration = it->get<double>();
    if (!std::isfinite(e.Duration) || e.Duration < 0) e.Duration = 0;
    // A few languages an entry are enough for the list's choice, and keep a
    // long list small.
    if (auto it = j.find("subtitles"); it != j.end()) decodeSubtitles(*it, false, e.Subtitles, entrySubtitlesCap);
    if (auto it = j.find("automatic_captions"); it != j.end())
        decodeSubtitles(*it, true, e.Subtitles, 2 * entrySubtitlesCap);
    return e;
}

bool decodeEntries(const OrderedJson& j, ytInfo& info) {
    if (!j.is_array()) return false;
    info.Entries.clear();
    info.EntriesSeen = 0;
    std::int64_t index = 0;
    for (const auto& e : j) {
        ++index;  // a skipped entry keeps its number: yt-dlp's item numbers count it
        if (!e.is_object()) continue;  // yt-dlp writes null for an entry it could not list
        ++info.EntriesSeen;
        if (info.Entries.size() >= entriesCap) continue;
        info.Entries.push_back(decodeEntry(e));
        info.Entries.back().Index = index;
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

bool isAudioOnly(const ytFormat& f) { return mayHaveSound(f) && !mayHavePicture(f); }

// yt-dlp's audio extensions: a format of one of these without a known
// video codec is sound only, whatever its codecs say.
bool isAudioExt(const std::string& ext) {
    for (const char* e : {"m4a", "mp3", "aac", "opus", "ogg", "oga", "wav", "flac", "weba", "mka", "ac3", "eac3"})
        if (ext == e) return true;
    return false;
}

bool isAvc(const ytFormat& f) { return startsWith(f.Vcodec, "avc1"); }

// H.264 is what every player can open, so it is preferred at a height over
// any bit rate of another codec; within one codec family the higher rate wins.
bool betterVideo(const ytFormat& candidate, const ytFormat& recorded) {
    if (isAvc(candidate) != isAvc(recorded)) return isAvc(candidate);
    return candidate.Tbr > recorded.Tbr;
}

std::string resolutionName(std::int64_t h) {
    if (h >= 2160) return "4K";
    if (h >= 1440) return "2K";
    if (h >= 1080) return "Full HD";
    if (h >= 720) return "HD";
    return "";
}

option fixedChoice(std::string_view id) {
    if (id == "vbest") return {"vbest", std::string(msg::choiceBest), "video", "best", 0, "", false};
    if (id == "amp3") return {"amp3", std::string(msg::choiceMp3), "audio", "mp3", 0, "192 kbps", false};
    return {"am4a", std::string(msg::choiceBestAudio), "audio", "m4a", 0, std::string(msg::choiceBestAudioSub), false};
}

// true, false or null (unknown): only true makes a live broadcast.
bool decodeLive(const OrderedJson& j, bool& live) {
    if (j.is_boolean() && j.get<bool>()) live = true;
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

std::optional<ytInfo> decodeYtInfo(std::string_view json) {
    auto parsed = parseDescription(json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    ytInfo info;
    std::vector<ytSubtitle> own, automatic;
    bool ok = FieldDecoder()
                  .text("title", info.Title)
                  .text("thumbnail", info.Thumbnail)
                  .number("duration", info.Duration)
                  .text("uploader", info.Uploader)
                  .custom("formats", [&info](const OrderedJson& j) { return decodeFormats(j, info.Formats); })
                  .text("_type", info.Type)
                  .custom("is_live", [&info](const OrderedJson& j) { return decodeLive(j, info.Live); })
                  .custom("live_status",
                          [&info](const OrderedJson& j) {
                              if (j.is_string() && j.get<std::string>() == "is_live") info.Live = true;
                              return true;
                          })
                  .custom("entries", [&info](const OrderedJson& j) { return decodeEntries(j, info); })
                  .custom("subtitles", [&own](const OrderedJson& j) { return decodeSubtitles(j, false, own); })
                  .custom("automatic_captions",
                          [&automatic](const OrderedJson& j) { return decodeSubtitles(j, true, automatic); })
                  .decode(*parsed);
    if (!ok) return std::nullopt;
    if (!std::isfinite(info.Duration) || info.Duration <= 0) {
        info.Duration = 0;
        for (const ytFormat& f : info.Formats) info.Duration = std::max(info.Duration, f.FragmentsDuration);
    }
    info.Subtitles = std::move(own);
    for (auto& s : automatic) info.Subtitles.push_back(std::move(s));
    return info;
}

sizeGuess sizeEstimate(const ytFormat& f, double duration) {
    if (f.Filesize > 0) return {f.Filesize, false};
    if (f.FilesizeApprox > 0) return {f.FilesizeApprox, true};
    const double rate = f.Tbr == 0 ? f.Abr : f.Tbr;
    if (rate > 0 && duration > 0) return {rate * 1000 * 0.125 * duration, true};
    return {};
}

bool mayHavePicture(const ytFormat& f) {
    if (f.Vcodec == "none") return false;
    if (hasCodec(f.Vcodec) || f.Height > 0) return true;
    return !isAudioExt(f.Ext);
}

bool mayHaveSound(const ytFormat& f) { return f.Acodec != "none"; }

std::vector<option> buildOptions(const ytInfo& info) {
    // A live broadcast has no length yet: nothing to multiply a rate by.
    const double duration = info.Live ? 0 : info.Duration;

    const ytFormat* bestAudio = nullptr;
    bool sound = false, picture = false;
    for (const ytFormat& f : info.Formats) {
        sound = sound || mayHaveSound(f);
        picture = picture || mayHavePicture(f);
        if (!isAudioOnly(f)) continue;
        if (!bestAudio || f.Abr > bestAudio->Abr || (f.Abr == bestAudio->Abr && f.Ext == "m4a")) bestAudio = &f;
    }
    // A source that lists no format at all is left to the engine to decide.
    if (info.Formats.empty()) sound = picture = true;

    std::map<std::int64_t, const ytFormat*, std::greater<>> byHeight;  // highest first
    for (const ytFormat& f : info.Formats) {
        if (!mayHavePicture(f) || f.Height < 100) continue;
        auto [it, fresh] = byHeight.try_emplace(f.Height, &f);
        if (!fresh && betterVideo(f, *it->second)) it->second = &f;
    }

    std::vector<option> out;
    out.reserve(byHeight.size() + 3);
    for (const auto& [h, f] : byHeight) {
        sizeGuess size = sizeEstimate(*f, duration);
        if (f->Acodec == "none" && bestAudio && size.Bytes > 0) {
            const sizeGuess audio = sizeEstimate(*bestAudio, duration);
            size.Bytes += audio.Bytes;
            size.Approx = size.Approx || audio.Approx || audio.Bytes == 0;
        }
        const std::string height = std::to_string(h);
        out.push_back({"v" + height, height + "p", "video", height, toSize(size.Bytes), resolutionName(h),
                       size.Bytes > 0 && size.Approx});
    }

    if (byHeight.empty() && picture) {
        sizeGuess biggest;
        for (const ytFormat& f : info.Formats) {
            if (!mayHavePicture(f)) continue;
            const sizeGuess g = sizeEstimate(f, duration);
            if (g.Bytes > biggest.Bytes) biggest = g;
        }
        option best = fixedChoice("vbest");
        best.Size = toSize(biggest.Bytes);
        best.Approx = biggest.Bytes > 0 && biggest.Approx;
        out.push_back(std::move(best));
    }

    if (!sound) return out;

    // 192 kbit/s is 24000 bytes a second.
    option mp3 = fixedChoice("amp3");
    if (duration > 0) mp3.Size = toSize(24000 * duration);
    mp3.Approx = mp3.Size > 0;
    out.push_back(std::move(mp3));

    // The best sound alone; from a source whose sound comes only inside the
    // video, the highest sound rate of those formats. Without either, assume
    // 128 kbit/s.
    option m4a = fixedChoice("am4a");
    sizeGuess audio;
    if (bestAudio) {
        audio = sizeEstimate(*bestAudio, duration);
    } else {
        double abr = 0;
        for (const ytFormat& f : info.Formats)
            if (mayHaveSound(f)) abr = std::max(abr, f.Abr);
        if (abr > 0 && duration > 0) audio = {abr * 1000 * 0.125 * duration, true};
    }
    if (toSize(audio.Bytes) == 0 && duration > 0) audio = {16000 * duration, true};
    m4a.Size = toSize(audio.Bytes);
    m4a.Approx = m4a.Size > 0 && audio.Approx;
    out.push_back(std::move(m4a));

    return out;
}

std::string singleVideoTitle(std::string_view title) {
    constexpr std::string_view one = " (1)";
    if (title.size() > one.size() && title.substr(title.size() - one.size()) == one) title.remove_suffix(one.size());
    return std::string(title);
}

}  // namespace dv
