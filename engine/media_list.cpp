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
bool isListInfo(const YtInfo& info) { return info.type == "playlist" || info.type == "multi_video"; }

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

std::vector<SubtitleChoice> subtitleChoices(const std::vector<YtSubtitle>& offered) {
    std::vector<SubtitleChoice> out;
    for (const YtSubtitle& s : offered) {
        if (!isSubtitleLang(s.lang)) continue;
        const bool seen = std::any_of(out.begin(), out.end(),
                                      [&](const SubtitleChoice& c) { return c.lang == s.lang && c.automatic == s.automatic; });
        if (!seen) out.push_back({s.lang, plainText(s.name, subtitleNameCap), s.automatic});
    }
    // Stable: the site's order stays within each of the four groups.
    std::stable_sort(out.begin(), out.end(), [](const SubtitleChoice& a, const SubtitleChoice& b) {
        const bool arA = isArabicLang(a.lang), arB = isArabicLang(b.lang);
        if (arA != arB) return arA;
        return !a.automatic && b.automatic;
    });
    if (out.size() > subtitlesCap) out.resize(subtitlesCap);
    return out;
}

std::vector<ListItem> listItems(const YtInfo& info) {
    std::vector<ListItem> out;
    out.reserve(info.entries.size());
    for (const YtEntry& e : info.entries) {
        ListItem item;
        item.index = e.index;
        // Only a reference names the item's own page; a video the listing
        // resolved carries the address of its media file there instead.
        if (e.type == "url" || e.type == "url_transparent") item.url = webLinkOrEmpty(e.url);
        item.title = plainText(trimSpace(e.title), titleCap);
        item.thumbnail = webLinkOrEmpty(e.thumbnail);
        item.duration = std::isfinite(e.duration) && e.duration > 0 ? e.duration : 0;
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<Option> listOptions() {
    std::vector<Option> out;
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

std::vector<YtSubtitle> entrySubtitles(const YtInfo& info) {
    // The languages of the items the listing described (a page of several
    // videos); a flat listing of a site names none.
    std::vector<YtSubtitle> offered;
    for (const YtEntry& e : info.entries)
        for (const YtSubtitle& s : e.subtitles) {
            if (offered.size() >= subtitlesSeenCap) return offered;
            offered.push_back(s);
        }
    return offered;
}

std::string listThumbnail(const YtInfo& info, const std::vector<ListItem>& items) {
    std::string thumbnail = webLinkOrEmpty(info.thumbnail);
    for (size_t i = 0; thumbnail.empty() && i < items.size(); ++i) thumbnail = items[i].thumbnail;
    return thumbnail;
}

}  // namespace dv
