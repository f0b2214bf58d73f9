// The wire form of "/api/info": the analysis of engine/probe_model and
// engine/media_list written as the page reads it.
#pragma once
#include <vector>

#include "engine/media_list.h"
#include "engine/probe_model.h"
#include "platform/json.h"
#include "platform/result.h"

namespace dv {

OrderedJson optionJson(const Option& o);
OrderedJson subtitleJson(const SubtitleChoice& s);
OrderedJson subtitlesJson(const std::vector<SubtitleChoice>& list);
OrderedJson listItemJson(const ListItem& item);

// The success reply for one video.
OrderedJson infoReply(const YtInfo& info);

// The success reply for a list.
OrderedJson listReply(const YtInfo& info);

// The reply of a failed analysis: the sentence for the user, and the
// engine's own words for the details line when there are any.
Json infoErrorReply(const Error& e);

}  // namespace dv
