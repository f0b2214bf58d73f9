#include "engine/history.h"

#include "platform/json.h"

namespace dv {

namespace {

std::optional<JobState> finishedState(std::string_view text) {
    for (JobState s : {JobState::Done, JobState::Error, JobState::Canceled})
        if (jobStateText(s) == text) return s;
    return std::nullopt;
}

OrderedJson recordJson(const jobRecord& r) {
    OrderedJson j;
    j["id"] = r.ID;
    j["title"] = r.Info.Title;
    j["thumbnail"] = r.Info.Thumbnail;
    j["kind"] = r.Info.Kind;
    j["value"] = r.Info.Value;
    j["created"] = r.Info.Created;
    j["state"] = jobStateText(r.Status.State);
    j["file"] = r.Status.File;
    j["size"] = r.Status.Size;
    j["error"] = r.Status.Error;
    if (r.Status.Kept) j["kept"] = true;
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
                                           .text("state", state)
                                           .text("file", r.Status.File)
                                           .integer("size", r.Status.Size)
                                           .text("error", r.Status.Error)
                                           .custom("kept",
                                                   [&r](const OrderedJson& k) {
                                                       if (k.is_null()) return true;
                                                       if (!k.is_boolean()) return false;
                                                       r.Status.Kept = k.get<bool>();
                                                       return true;
                                                   })
                                           .decode(e))
                                      return false;
                                  auto st = finishedState(state);
                                  if (!st || r.ID.empty()) continue;
                                  r.Status.State = *st;
                                  r.Status.Percent = *st == JobState::Done ? 100 : 0;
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
