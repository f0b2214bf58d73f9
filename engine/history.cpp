#include "engine/history.h"

#include <algorithm>

#include "platform/json.h"

namespace dv {

namespace {

// A job's state as the next start finds it: a final one stays; one that was
// under way when the program ended is "interrupted".
std::optional<JobState> foundState(std::string_view text) {
    for (JobState s : {JobState::Done, JobState::Error, JobState::Canceled, JobState::Paused, JobState::Interrupted})
        if (jobStateText(s) == text) return s;
    for (JobState s : {JobState::Waiting, JobState::Starting, JobState::Downloading, JobState::Merging,
                       JobState::Compressing})
        if (jobStateText(s) == text) return JobState::Interrupted;
    return std::nullopt;
}

// The request in the members of "/api/download", so that reading it back
// goes through the same checks as a request from the page.
OrderedJson requestJson(const dlReq& q) {
    OrderedJson j;
    j["url"] = q.URL;
    j["kind"] = q.Kind;
    j["value"] = q.Value;
    j["dir"] = q.Dir;
    j["compress"] = q.Compress;
    j["title"] = q.Title;
    j["thumbnail"] = q.Thumbnail;
    j["item"] = q.Item;
    j["sub"] = q.Sub;
    j["autoSub"] = q.AutoSub;
    return j;
}

OrderedJson recordJson(const jobRecord& r) {
    OrderedJson j;
    j["id"] = r.ID;
    j["title"] = r.Info.Title;
    j["thumbnail"] = r.Info.Thumbnail;
    j["kind"] = r.Info.Kind;
    j["value"] = r.Info.Value;
    j["created"] = r.Info.Created;
    if (r.Info.Place > 0) j["place"] = r.Info.Place;
    j["state"] = jobStateText(r.Status.State);
    j["file"] = r.Status.File;
    j["size"] = r.Status.Size;
    if (r.Status.Height > 0) j["height"] = r.Status.Height;
    j["error"] = r.Status.Error;
    if (!r.Status.ErrorDetails.empty()) j["details"] = r.Status.ErrorDetails;
    if (r.Status.Kept) j["kept"] = true;
    if (r.Status.State == JobState::Paused || r.Status.State == JobState::Interrupted || isActive(r.Status.State))
        j["percent"] = r.Status.Percent;
    if (r.Request) j["request"] = requestJson(*r.Request);
    return j;
}

}  // namespace

std::string encodeHistory(const std::vector<RecordPtr>& records) {
    OrderedJson list = OrderedJson::array();
    for (const RecordPtr& r : records) list.push_back(recordJson(*r));
    OrderedJson doc;
    doc["jobs"] = std::move(list);
    return encodeJson(doc);
}

std::string encodeHistory(const std::vector<jobRecord>& records) {
    std::vector<RecordPtr> all;
    all.reserve(records.size());
    for (const jobRecord& r : records) all.push_back(std::make_shared<const jobRecord>(r));
    return encodeHistory(all);
}

std::optional<std::vector<jobRecord>> decodeHistory(std::string_view text) {
    auto doc = parseJson(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    std::vector<jobRecord> out;
    bool ok = FieldDecoder()
                  .custom("jobs",
                          [&out](const OrderedJson& list) {
                              if (!list.is_array()) return false;
                              for (const auto& e : list) {
                                  jobRecord r;
                                  std::string state;
                                  if (!FieldDecoder()
                                           .text("id", r.ID)
                                           .text("title", r.Info.Title)
                                           .text("thumbnail", r.Info.Thumbnail)
                                           .text("kind", r.Info.Kind)
                                           .text("value", r.Info.Value)
                                           .integer("created", r.Info.Created)
                                           .integer("place", r.Info.Place)
                                           .text("state", state)
                                           .text("file", r.Status.File)
                                           .integer("size", r.Status.Size)
                                           .integer("height", r.Status.Height)
                                           .text("error", r.Status.Error)
                                           .text("details", r.Status.ErrorDetails)
                                           .number("percent", r.Status.Percent)
                                           .custom("request",
                                                   [&r](const OrderedJson& q) {
                                                       // A request that fails the page's checks is
                                                       // dropped, not the whole history.
                                                       if (q.is_null()) return true;
                                                       if (auto d = decodeDlReq(encodeJson(q)))
                                                           r.Request = std::make_shared<const dlReq>(std::move(*d));
                                                       return true;
                                                   })
                                           .custom("kept",
                                                   [&r](const OrderedJson& k) {
                                                       if (k.is_null()) return true;
                                                       if (!k.is_boolean()) return false;
                                                       r.Status.Kept = k.get<bool>();
                                                       return true;
                                                   })
                                           .decode(e))
                                      return false;
                                  auto st = foundState(state);
                                  if (!st || r.ID.empty()) continue;
                                  r.Status.State = *st;
                                  const bool partial = *st == JobState::Paused || *st == JobState::Interrupted;
                                  r.Status.Percent = *st == JobState::Done ? 100
                                                     : partial ? std::clamp(r.Status.Percent, 0.0, 100.0)
                                                               : 0;
                                  out.push_back(std::move(r));
                              }
                              return true;
                          })
                  .decode(*doc);
    if (!ok) return std::nullopt;
    if (out.size() > historyCap) out.resize(historyCap);
    return out;
}

}  // namespace dv
