#include "engine/history.h"

#include <algorithm>

#include "platform/files.h"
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
    if (r.Info.Place > 0) j["place"] = r.Info.Place;
    j["state"] = jobStateText(r.Status.State);
    j["file"] = r.Status.File;
    j["size"] = r.Status.Size;
    if (r.Status.Height > 0) j["height"] = r.Status.Height;
    j["error"] = r.Status.Error;
    if (!r.Status.ErrorDetails.empty()) j["details"] = r.Status.ErrorDetails;
    return j;
}

}  // namespace

std::string encodeHistory(const std::vector<jobRecord>& records) {
    OrderedJson list = OrderedJson::array();
    for (const jobRecord& r : records) list.push_back(recordJson(r));
    OrderedJson doc;
    doc["jobs"] = std::move(list);
    return encodeJson(doc);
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

void History::open(const std::string& path) {
    std::lock_guard lk(mu_);
    path_ = path;
    records_.clear();
    if (!statPath(path).ok()) return;
    auto text = readRegularFile(path, historyFileCap);
    auto decoded = text ? decodeHistory(text.value()) : std::nullopt;
    if (decoded) {
        records_ = std::move(*decoded);
        return;
    }
    // Unreadable, damaged or far too large: keep it for a curious user,
    // out of the way, and start afresh.
    (void)renameFile(path, path + ".bad");
}

void History::add(const jobRecord& r) {
    std::lock_guard lk(mu_);
    records_.erase(std::remove_if(records_.begin(), records_.end(), [&](const jobRecord& x) { return x.ID == r.ID; }),
                   records_.end());
    records_.insert(records_.begin(), r);
    if (records_.size() > historyCap) records_.resize(historyCap);
}

std::optional<jobRecord> History::find(const std::string& id) const {
    std::lock_guard lk(mu_);
    for (const jobRecord& r : records_)
        if (r.ID == id) return r;
    return std::nullopt;
}

std::vector<jobRecord> History::list() const {
    std::lock_guard lk(mu_);
    return records_;
}

bool History::forget(const std::string& id) {
    std::lock_guard lk(mu_);
    auto it = std::find_if(records_.begin(), records_.end(), [&](const jobRecord& x) { return x.ID == id; });
    if (it == records_.end()) return false;
    records_.erase(it);
    return true;
}

void History::forgetAll() {
    std::lock_guard lk(mu_);
    records_.clear();
}

void History::flush() {
    // The text is taken under the writer's lock, so the last writer always
    // writes the newest state.
    std::lock_guard save(saveMu_);
    std::string path, text;
    {
        std::lock_guard lk(mu_);
        path = path_;
        text = encodeHistory(records_);
    }
    // Without a file (a folder that cannot be written, tests) the history
    // lives for this run only.
    if (path.empty()) return;
    (void)writeFileAtomic(path, text, 0600);
}

History& history() {
    static History h;
    return h;
}

}  // namespace dv
