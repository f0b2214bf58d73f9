/*
 * Turns job records into the JSON text of the history file and back. encodeHistory writes one
 * object per record, built by recordJson with the stored request rebuilt by requestJson, under a
 * "jobs" array. decodeHistory reads each entry with FieldDecoder and maps its state through
 * foundState, so that a job caught mid-run comes back as interrupted. It also pulls values the
 * file could hold out of range back into range. An entry with an unknown state or no id is
 * skipped, and the list read is cut to historyCap entries.
 */
#include "engine/history.h"

#include <algorithm>

#include "platform/json.h"

namespace dv {

namespace {

// A job's state as the next start finds it: a final one stays; one that was
// under way when the program ended is "interrupted".
std::optional<JobState> foundState(std::string_view text) {
    // Paused and Interrupted stay as they are, next to the three final states, because resume
    // looks for exactly those two.
    for (JobState s : {JobState::Done, JobState::Error, JobState::Canceled, JobState::Paused, JobState::Interrupted})
        if (jobStateText(s) == text) return s;
    // Every state of a running job maps to Interrupted, since no run of it exists any more.
    for (JobState s : {JobState::Waiting, JobState::Starting, JobState::Downloading, JobState::Merging,
                       JobState::Compressing, JobState::Recording})
        if (jobStateText(s) == text) return JobState::Interrupted;
    // Any other text is not a state; decodeHistory skips that entry and keeps the rest.
    return std::nullopt;
}

// The request in the members of "/api/download", so that reading it back
// goes through the same checks as a request from the page.
OrderedJson requestJson(const DlReq& q) {
    OrderedJson j;
    j["url"] = q.url;
    j["kind"] = q.kind;
    j["value"] = q.value;
    j["dir"] = q.dir;
    j["compress"] = q.compress;
    j["title"] = q.title;
    j["thumbnail"] = q.thumbnail;
    j["item"] = q.item;
    j["sub"] = q.sub;
    j["autoSub"] = q.autoSub;
    return j;
}

// The optional members (place, originalSize, height, details, kept) are written only when they are
// set, that is non-zero, non-empty or true.
OrderedJson recordJson(const JobRecord& r) {
    OrderedJson j;
    j["id"] = r.id;
    j["title"] = r.info.title;
    j["thumbnail"] = r.info.thumbnail;
    j["kind"] = r.info.kind;
    j["value"] = r.info.value;
    j["created"] = r.info.created;
    if (r.info.place > 0) j["place"] = r.info.place;
    // A compressed copy keeps its mark and its "before" size across a restart.
    if (r.info.originalSize > 0) j["originalSize"] = r.info.originalSize;
    j["state"] = jobStateText(r.status.state);
    j["file"] = r.status.file;
    j["size"] = r.status.size;
    if (r.status.height > 0) j["height"] = r.status.height;
    j["error"] = r.status.error;
    if (!r.status.errorDetails.empty()) j["details"] = r.status.errorDetails;
    if (r.status.kept) j["kept"] = true;
    // Percent is kept only where it can matter: a paused, interrupted or running job. A running
    // one is read back as interrupted, so its progress survives, while decodeHistory sets a done
    // job to 100 and any other to 0.
    if (r.status.state == JobState::Paused || r.status.state == JobState::Interrupted || isActive(r.status.state))
        j["percent"] = r.status.percent;
    // Without a request the record can later be neither resumed nor retried.
    if (r.request) j["request"] = requestJson(*r.request);
    return j;
}

}  // namespace

// Records are written in the order given.
std::string encodeHistory(const std::vector<RecordPtr>& records) {
    OrderedJson list = OrderedJson::array();
    for (const RecordPtr& r : records) list.push_back(recordJson(*r));
    OrderedJson doc;
    doc["jobs"] = std::move(list);
    return encodeJson(doc);
}

// Each record is copied into a shared pointer so that both overloads go through one writer.
std::string encodeHistory(const std::vector<JobRecord>& records) {
    std::vector<RecordPtr> all;
    all.reserve(records.size());
    for (const JobRecord& r : records) all.push_back(std::make_shared<const JobRecord>(r));
    return encodeHistory(all);
}

std::optional<std::vector<JobRecord>> decodeHistory(std::string_view text) {
    auto doc = parseJson(text);
    // Text that is not JSON, or whose top level is not an object, is no history at all.
    if (!doc || !doc->is_object()) return std::nullopt;
    std::vector<JobRecord> out;
    bool ok = FieldDecoder()
                  .custom("jobs",
                          [&out](const OrderedJson& list) {
                              if (!list.is_array()) return false;
                              for (const auto& e : list) {
                                  JobRecord r;
                                  std::string state;
                                  if (!FieldDecoder()
                                           .text("id", r.id)
                                           .text("title", r.info.title)
                                           .text("thumbnail", r.info.thumbnail)
                                           .text("kind", r.info.kind)
                                           .text("value", r.info.value)
                                           .integer("created", r.info.created)
                                           .integer("place", r.info.place)
                                           .integer("originalSize", r.info.originalSize)
                                           .text("state", state)
                                           .text("file", r.status.file)
                                           .integer("size", r.status.size)
                                           .integer("height", r.status.height)
                                           .text("error", r.status.error)
                                           .text("details", r.status.errorDetails)
                                           .number("percent", r.status.percent)
                                           .custom("request",
                                                   [&r](const OrderedJson& q) {
                                                       // A request that fails the page's checks is
                                                       // dropped, not the whole history.
                                                       if (q.is_null()) return true;
                                                       // The request is encoded to text again and read by
                                                       // decodeDlReq. When that fails, r.request stays
                                                       // empty and the entry loads without it.
                                                       if (auto d = decodeDlReq(encodeJson(q)))
                                                           r.request = std::make_shared<const DlReq>(std::move(*d));
                                                       return true;
                                                   })
                                           .custom("kept",
                                                   [&r](const OrderedJson& k) {
                                                       if (k.is_null()) return true;
                                                       // A "kept" that is present but not a boolean fails
                                                       // the entry, like any member of the wrong type.
                                                       if (!k.is_boolean()) return false;
                                                       r.status.kept = k.get<bool>();
                                                       return true;
                                                   })
                                           .decode(e))
                                      return false;
                                  auto st = foundState(state);
                                  // No id or an unknown state: only this entry is dropped.
                                  if (!st || r.id.empty()) continue;
                                  r.status.state = *st;
                                  // A negative size becomes 0, which recordJson's "> 0" test then
                                  // leaves out on the next write.
                                  r.info.originalSize = std::max<std::int64_t>(r.info.originalSize, 0);
                                  const bool partial = *st == JobState::Paused || *st == JobState::Interrupted;
                                  // For example, Done always becomes 100; Paused with a stored 130
                                  // becomes 100, and with -5 becomes 0; Error or Canceled become 0
                                  // whatever was stored.
                                  r.status.percent = *st == JobState::Done ? 100
                                                     : partial ? std::clamp(r.status.percent, 0.0, 100.0)
                                                               : 0;
                                  out.push_back(std::move(r));
                              }
                              return true;
                          })
                  .decode(*doc);
    if (!ok) return std::nullopt;
    // The first historyCap entries in file order stay; in a file written newest first, those are
    // the newest.
    if (out.size() > historyCap) out.resize(historyCap);
    return out;
}

}  // namespace dv
