#include "engine/media_list.h"

#include <algorithm>
#include <cmath>

#include "engine/dlreq.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace dv {

namespace {

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The heights offered for a list, highest first.
constexpr std::int64_t listHeights[] = {1080, 720, 480, 360};

}  // namespace

// "multi_video": one video the site splits into parts, which yt-dlp fetches
// like the items of a list.
bool isListInfo(const ytInfo& info) { return info.Type == "playlist" || info.Type == "multi_video"; }

bool isSubtitleLang(std::string_view lang) {
    if (lang.empty() || lang.size() > 20 || !isAlnum(lang[0])) return false;
    for (char c : lang)
        if (!isAlnum(c) && c != '-') return false;
    return !equalFoldAscii(lang, "all");
}

bool isArabicLang(std::string_view lang) {
    return equalFoldAscii(lang.substr(0, 2), "ar") && (lang.size() == 2 || lang[2] == '-');
}

std::string webLinkOrEmpty(std::string_view s, size_t cap) {
    if (!isWebLink(s) || s.size() > cap || plainText(s, cap) != s) return {};
    return std::string(s);
}

std::vector<subtitleChoice> subtitleChoices(const std::vector<ytSubtitle>& offered) {
    std::vector<subtitleChoice> out;
    for (const ytSubtitle& s : offered) {
        if (!isSubtitleLang(s.Lang)) continue;
        const bool seen = std::any_of(out.begin(), out.end(),
                                      [&](const subtitleChoice& c) { return c.Lang == s.Lang && c.Auto == s.Auto; });
        if (!seen) out.push_back({s.Lang, plainText(s.Name, subtitleNameCap), s.Auto});
    }
    // Stable: the site's order stays within each of the four groups.
    std::stable_sort(out.begin(), out.end(), [](const subtitleChoice& a, const subtitleChoice& b) {
        const bool arA = isArabicLang(a.Lang), arB = isArabicLang(b.Lang);
        if (arA != arB) return arA;
        return !a.Auto && b.Auto;
    });
    if (out.size() > subtitlesCap) out.resize(subtitlesCap);
    return out;
}

std::vector<listItem> listItems(const ytInfo& info) {
    std::vector<listItem> out;
    out.reserve(info.Entries.size());
    for (const ytEntry& e : info.Entries) {
        listItem item;
        item.Index = e.Index;
        // Only a reference names the item's own page; a video the listing
        // resolved carries the address of its media file there instead.
        if (e.Type == "url" || e.Type == "url_transparent") item.URL = webLinkOrEmpty(e.URL);
        item.Title = plainText(trimSpace(e.Title), titleCap);
        item.Thumbnail = webLinkOrEmpty(e.Thumbnail);
        item.Duration = std::isfinite(e.Duration) && e.Duration > 0 ? e.Duration : 0;
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<option> listOptions() {
    std::vector<option> out;
    out.push_back({"vbest", std::string(msg::choiceBest), "video", "best", 0, "", false});
    for (std::int64_t h : listHeights) {
        const std::string height = std::to_string(h);
        out.push_back({"v" + height, height + "p", "video", height, 0, std::string(msg::choiceOrLower), false});
    }
    out.push_back({"amp3", std::string(msg::choiceMp3), "audio", "mp3", 0, "192 kbps", false});
    out.push_back({"am4a", std::string(msg::choiceBestAudio), "audio", "m4a", 0, std::string(msg::choiceBestAudioSub),
                   false});
    return out;
}

std::vector<ytSubtitle> entrySubtitles(const ytInfo& info) {
    // The languages of the items the listing described (a page of several
    // videos); a flat listing of a site names none.
    std::vector<ytSubtitle> offered;
    for (const ytEntry& e : info.Entries)
        for (const ytSubtitle& s : e.Subtitles) {
            if (offered.size() >= subtitlesSeenCap) return offered;
            offered.push_back(s);
        }
    return offered;
}

std::string listThumbnail(const ytInfo& info, const std::vector<listItem>& items) {
    std::string thumbnail = webLinkOrEmpty(info.Thumbnail);
    for (size_t i = 0; thumbnail.empty() && i < items.size(); ++i) thumbnail = items[i].Thumbnail;
    return thumbnail;
}

}  // namespace dv
