#include "api/info_reply.h"

#include "engine/dlreq.h"
#include "engine/errors.h"
#include "platform/text.h"

namespace dv {

OrderedJson optionJson(const option& o) {
    OrderedJson j = OrderedJson::object();
    j["id"] = o.ID;
    j["label"] = o.Label;
    j["kind"] = o.Kind;
    j["value"] = o.Value;
    j["size"] = o.Size;
    j["sub"] = o.Sub;
    if (o.Approx) j["approx"] = true;
    return j;
}

OrderedJson subtitleJson(const subtitleChoice& s) {
    OrderedJson j = OrderedJson::object();
    j["lang"] = s.Lang;
    j["name"] = s.Name;
    j["auto"] = s.Auto;
    return j;
}

OrderedJson subtitlesJson(const std::vector<subtitleChoice>& list) {
    OrderedJson j = OrderedJson::array();
    for (const subtitleChoice& s : list) j.push_back(subtitleJson(s));
    return j;
}

OrderedJson listItemJson(const listItem& item) {
    OrderedJson j = OrderedJson::object();
    j["index"] = item.Index;
    j["url"] = item.URL;
    j["title"] = item.Title;
    j["duration"] = item.Duration;
    j["thumbnail"] = item.Thumbnail;
    return j;
}

OrderedJson infoReply(const ytInfo& info) {
    OrderedJson options = OrderedJson::array();
    for (const option& o : buildOptions(info)) options.push_back(optionJson(o));

    // The reply is a map: its keys go out in ascending byte order.
    OrderedJson j = OrderedJson::object();
    j["duration"] = info.Duration;
    if (info.Live) j["live"] = true;
    j["options"] = std::move(options);
    j["subtitles"] = subtitlesJson(subtitleChoices(info.Subtitles));
    j["thumbnail"] = info.Thumbnail;
    j["title"] = singleVideoTitle(info.Title);
    j["uploader"] = info.Uploader;
    return j;
}

OrderedJson listReply(const ytInfo& info) {
    const std::vector<listItem> items = listItems(info);

    OrderedJson itemList = OrderedJson::array();
    for (const listItem& item : items) itemList.push_back(listItemJson(item));
    OrderedJson options = OrderedJson::array();
    for (const option& o : listOptions()) options.push_back(optionJson(o));

    // A map: keys in ascending byte order.
    OrderedJson j = OrderedJson::object();
    j["count"] = info.EntriesSeen;
    j["items"] = std::move(itemList);
    j["list"] = true;
    j["options"] = std::move(options);
    j["subtitles"] = subtitlesJson(subtitleChoices(entrySubtitles(info)));
    j["thumbnail"] = listThumbnail(info, items);
    j["title"] = plainText(trimSpace(info.Title), titleCap);
    j["truncated"] = static_cast<std::int64_t>(items.size()) < info.EntriesSeen;
    j["uploader"] = plainText(trimSpace(info.Uploader), titleCap);
    return j;
}

Json infoErrorReply(const Error& e) {
    Json j = Json::object();
    j["error"] = e.text;
    if (!e.details.empty()) j["details"] = plainText(e.details, detailsCap);
    return j;
}

}  // namespace dv
