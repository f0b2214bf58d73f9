/*
 * Turns a probed link into the JSON the page reads. One video becomes a reply with its title,
 * uploader, duration, download options and subtitle choices; a list becomes a reply with its
 * items, the options shared by all items, the count of entries seen and a truncated flag. Small
 * helpers write each option, subtitle and list item as an ordered object, and both reply builders
 * add their keys in ascending byte order. A failed probe becomes a reply with the user's sentence
 * and, when the engine said more, a capped details line.
 */
#include "api/info_reply.h"

#include "engine/dlreq.h"
#include "engine/errors.h"
#include "platform/text.h"

namespace dv {

OrderedJson optionJson(const Option& o) {
    OrderedJson j = OrderedJson::object();
    j["id"] = o.id;
    j["label"] = o.label;
    j["kind"] = o.kind;
    j["value"] = o.value;
    j["size"] = o.size;
    j["sub"] = o.sub;
    // "approx" is written only when set, so an exact size leaves the key out rather than sending
    // false.
    if (o.approx) j["approx"] = true;
    return j;
}

OrderedJson subtitleJson(const SubtitleChoice& s) {
    OrderedJson j = OrderedJson::object();
    j["lang"] = s.lang;
    j["name"] = s.name;
    j["auto"] = s.automatic;
    return j;
}

OrderedJson subtitlesJson(const std::vector<SubtitleChoice>& list) {
    OrderedJson j = OrderedJson::array();
    for (const SubtitleChoice& s : list) j.push_back(subtitleJson(s));
    return j;
}

OrderedJson listItemJson(const ListItem& item) {
    OrderedJson j = OrderedJson::object();
    j["index"] = item.index;
    j["url"] = item.url;
    j["title"] = item.title;
    j["duration"] = item.duration;
    j["thumbnail"] = item.thumbnail;
    return j;
}

OrderedJson infoReply(const YtInfo& info) {
    OrderedJson options = OrderedJson::array();
    for (const Option& o : buildOptions(info)) options.push_back(optionJson(o));

    // The reply is a map: its keys go out in ascending byte order.
    OrderedJson j = OrderedJson::object();
    j["duration"] = info.duration;
    // Only a live video carries "live"; any other leaves the key out.
    if (info.live) j["live"] = true;
    j["options"] = std::move(options);
    j["subtitles"] = subtitlesJson(subtitleChoices(info.subtitles));
    j["thumbnail"] = info.thumbnail;
    j["title"] = singleVideoTitle(info.title);
    j["uploader"] = info.uploader;
    return j;
}

OrderedJson listReply(const YtInfo& info) {
    const std::vector<ListItem> items = listItems(info);

    OrderedJson itemList = OrderedJson::array();
    for (const ListItem& item : items) itemList.push_back(listItemJson(item));
    OrderedJson options = OrderedJson::array();
    for (const Option& o : listOptions()) options.push_back(optionJson(o));

    // A map: keys in ascending byte order.
    OrderedJson j = OrderedJson::object();
    j["count"] = info.entriesSeen;
    j["items"] = std::move(itemList);
    j["list"] = true;
    j["options"] = std::move(options);
    j["subtitles"] = subtitlesJson(subtitleChoices(entrySubtitles(info)));
    j["thumbnail"] = listThumbnail(info, items);
    j["title"] = plainText(trimSpace(info.title), titleCap);
    // The size is cast to a signed 64-bit number before the comparison; 200 items kept of 250
    // entries seen gives true, 250 of 250 gives false.
    j["truncated"] = static_cast<std::int64_t>(items.size()) < info.entriesSeen;
    j["uploader"] = plainText(trimSpace(info.uploader), titleCap);
    return j;
}

Json infoErrorReply(const Error& e) {
    Json j = Json::object();
    j["error"] = e.text;
    // An empty details text leaves the key out; a long one is cut to detailsCap.
    if (!e.details.empty()) j["details"] = plainText(e.details, detailsCap);
    return j;
}

}  // namespace dv
