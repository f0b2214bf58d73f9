// What an analysis offers beyond the download choices of one video: the
// items of a list (a playlist, or a page that holds several videos), the
// choices that apply to every item, and the subtitle languages.
//
// Everything here comes from the media site: titles, links and language
// codes are checked and cleaned before they reach the page or a command line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/probe_model.h"

namespace dv {

// One item of a list as the page shows it and sends it back for download.
struct ListItem {
    std::int64_t index = 0;  // the item's number in the list (1 for the first)
    // The item's own page, when the listing names one; else empty, and the
    // item is fetched as number Index of the list's link.
    std::string url;
    std::string title, thumbnail;  // plain text; a web link or nothing
    double duration = 0;           // seconds; 0 when unknown
};

// One subtitle language offered for download.
struct SubtitleChoice {
    std::string lang;  // passes isSubtitleLang
    std::string name;  // the site's name for it, plain text; may be empty
    bool automatic = false; // made by the site (speech recognition or machine translation)
};

inline constexpr size_t linkCap = 2048;         // bytes of an item's link or thumbnail
inline constexpr size_t subtitleNameCap = 100;  // bytes
inline constexpr size_t subtitlesCap = 150;     // languages offered at most (Arabic first, so it always fits)
// The highest item number a download may ask for.
inline constexpr std::int64_t maxItemIndex = 100000;

// Whether the description is a list rather than one video.
bool isListInfo(const YtInfo& info);

// A language code fit for yt-dlp's "--sub-langs": a letter or digit, then
// up to 19 letters, digits or "-". yt-dlp reads the value as a regular
// expression and "-" in front as "all but", and "all" as every language;
// none of that can get through.
bool isSubtitleLang(std::string_view lang);

// "ar" and its regional forms ("ar-EG"), in any letter case.
bool isArabicLang(std::string_view lang);

// s when it is a web link of at most cap bytes that plain-text cleaning
// leaves as it is; else empty.
std::string webLinkOrEmpty(std::string_view s, size_t cap = linkCap);

// The languages to offer: codes that fail isSubtitleLang are dropped,
// repeats (same code and same origin) too; Arabic ones first, and within
// each group the site's own before the automatic ones, else in the site's
// order; at most subtitlesCap.
std::vector<SubtitleChoice> subtitleChoices(const std::vector<YtSubtitle>& offered);

// The list's items, in order, checked and cleaned.
std::vector<ListItem> listItems(const YtInfo& info);

// The choices for a whole list. Sizes are unknown before each item is
// described, so they are all 0; a height means "this height or the nearest
// one below it" for each item, as an item may not have it.
std::vector<Option> listOptions();

// The subtitle languages the described items of a list offer, in order (at
// most subtitlesSeenCap); none for a flat listing.
std::vector<YtSubtitle> entrySubtitles(const YtInfo& info);

// The list's own thumbnail when it is a web link, else its first item's.
std::string listThumbnail(const YtInfo& info, const std::vector<ListItem>& items);

}  // namespace dv
