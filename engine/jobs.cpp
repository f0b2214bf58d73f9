#include "engine/jobs.h"

#include <algorithm>
#include <chrono>

#include "engine/download.h"
#include "engine/history.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/thread.h"

namespace dv {

std::string_view jobStateText(JobState s) {
    switch (s) {
    case JobState::Waiting: return "waiting";
    case JobState::Starting: return "starting";
    case JobState::Downloading: return "downloading";
    case JobState::Merging: return "merging";
    case JobState::Compressing: return "compressing";
    case JobState::Recording: return "recording";
    case JobState::Done: return "done";
    case JobState::Error: return "error";
    case JobState::Canceled: return "canceled";
    case JobState::Paused: return "paused";
    case JobState::Interrupted: return "interrupted";
    }
    return "error";
}

bool isActive(JobState s) {
    return s == JobState::Waiting || s == JobState::Starting || s == JobState::Downloading ||
           s == JobState::Merging || s == JobState::Compressing || s == JobState::Recording;
}

namespace {

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Revisions of a run start at the microseconds of its start, so that one a
// page kept from an earlier run is below every revision of this one (a run
// makes far fewer changes than it lives microseconds), and stay below 2^53,
// exact in the page's numbers.
std::uint64_t firstRevision() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

}  // namespace

JobRegistry::JobRegistry()
    : revs_(std::make_shared<std::atomic<std::uint64_t>>(firstRevision())),
      firstRev_(revs_->load()),
      removedRev_(firstRev_) {}

JobRegistry::~JobRegistry() {
    std::unique_lock lk(mu_);
    threadsDone_.wait(lk, [this] { return threads_ == 0; });
}

void JobRegistry::open(const std::string& path) {
    std::optional<std::vector<JobRecord>> decoded;
    const bool exists = statPath(path).ok();
    if (exists) {
        auto text = readRegularFile(path, historyFileCap);
        if (text) decoded = decodeHistory(text.value());
        // Unreadable, damaged or far too large: keep it for a curious user,
        // out of the way, and start afresh.
        if (!decoded) (void)renameFile(path, path + ".bad");
    }
    std::lock_guard lk(mu_);
    path_ = path;
    done_.clear();
    if (decoded)
        for (JobRecord& r : *decoded) done_.push_back(std::make_shared<const JobRecord>(std::move(r)));
    // The file is newest first already; a hand-edited one may not be.
    std::stable_sort(done_.begin(), done_.end(),
                     [](const RecordPtr& a, const RecordPtr& b) { return listedBefore(a->info, 0, b->info, 0); });
    removedRev_ = ++*revs_;
}

JobPtr JobRegistry::makeJob(const JobInfo& info, JobState first, const ContextPtr& ctx,
                            const std::function<std::string()>& newId, std::optional<DlReq> request) {
    auto j = std::make_shared<Job>();
    if (request) j->request = std::make_shared<const DlReq>(std::move(*request));
    j->info = info;
    // The items of one list share the moment the list was asked for.
    j->info.created = request && request->created > 0 ? request->created : nowSeconds();
    j->cancel = [ctx] { ctx->cancel(); };
    j->revs = revs_;
    j->set([first](JobStatus& s) { s.state = first; });
    // Ids are 32 random bits; a repeat would silently replace a job the page
    // may still follow, so draw again in that unlikely case. Drawn outside
    // the lock (the draw reads the system's random source), checked inside.
    for (;;) {
        std::string id = newId().substr(0, 8);
        std::lock_guard lk(mu_);
        const bool taken = live_.count(id) ||
                           std::any_of(done_.begin(), done_.end(), [&](const RecordPtr& r) { return r->id == id; });
        if (taken) continue;
        j->id = std::move(id);
        j->seq = ++lastSeq_;
        live_[j->id] = j;
        liveBySeq_[j->seq] = j;
        return j;
    }
}

JobPtr JobRegistry::startJob(const DlReq& r, const std::function<std::string()>& newId) {
    // The job outlives the request: its context hangs off the background.
    ContextPtr ctx = Context::withCancel(Context::background());
    JobInfo info{r.title, r.thumbnail, r.kind, r.value};
    info.place = r.place;
    JobPtr j = makeJob(info, JobState::Waiting, ctx, newId, r);
    // Journaled from its start: a job that the program's end interrupts is
    // found at the next start, with what it asked for.
    flush();
    enqueue(j, ctx, r);
    return j;
}

void JobRegistry::enqueue(const JobPtr& j, const ContextPtr& ctx, const DlReq& r) {
    // A broadcast goes on whether it waits or not: a recording starts at
    // once, and holds none of the places of downloads, however long it runs.
    if (r.kind == "live") {
        {
            std::lock_guard lk(mu_);
            ++threads_;
        }
        launch({j, ctx, r}, false);
        return;
    }
    {
        std::lock_guard lk(mu_);
        waiting_.push_back({j, ctx, r});
    }
    dispatch();
}

Status JobRegistry::stopRecording(const std::string& id) {
    JobPtr j = find(id);
    if (!j || !j->request || j->request->kind != "live") return Error{std::string(msg::notRecording)};
    bool recording = false, ended = false;
    j->set([&](JobStatus& s) {
        ended = !isActive(s.state) || s.state == JobState::Merging;
        recording = s.state == JobState::Recording;
        if (ended) return;
        if (recording) s.stopping = true;
        else s.canceled = true;
    });
    if (ended) return Error{std::string(msg::notRecording)};
    // Before the recorder runs there is nothing to keep.
    if (!recording) j->cancel();
    return {};
}

Status JobRegistry::pause(const std::string& id) {
    JobPtr j;
    bool wasWaiting = false;
    {
        std::lock_guard lk(mu_);
        auto it = live_.find(id);
        // A recording stops for good (stopRecording); a broadcast cannot wait.
        if (it == live_.end() || !it->second->request || it->second->request->kind == "live")
            return Error{std::string(msg::cannotPause)};
        j = it->second;
        const JobState st = j->snapshot().state;
        if (st != JobState::Waiting && st != JobState::Starting && st != JobState::Downloading &&
            st != JobState::Merging)
            return Error{std::string(msg::cannotPause)};
        auto q = std::find_if(waiting_.begin(), waiting_.end(), [&](const Queued& w) { return w.j == j; });
        wasWaiting = q != waiting_.end();
        if (wasWaiting) waiting_.erase(q);
        j->set([&](JobStatus& s) {
            s.pausing = true;
            if (wasWaiting) s.state = JobState::Paused;
        });
    }
    j->cancel();  // no lock held: it stops the engine
    if (wasWaiting) retire(j);
    return {};
}

Result<JobPtr> JobRegistry::resume(const std::string& id) {
    RecordPtr r;
    {
        std::lock_guard lk(mu_);
        auto it = std::find_if(done_.begin(), done_.end(), [&](const RecordPtr& x) { return x->id == id; });
        // A broadcast cannot be taken up where it was: a recording starts afresh (retry).
        if (it == done_.end() || !(*it)->request || (*it)->request->kind == "live" ||
            ((*it)->status.state != JobState::Paused && (*it)->status.state != JobState::Interrupted))
            return Error{std::string(msg::cannotResume)};
        r = *it;
        done_.erase(it);
    }
    // The same id, so the same staging folder and its partial files; it
    // keeps its place in the list.
    ContextPtr ctx = Context::withCancel(Context::background());
    auto j = std::make_shared<Job>();
    j->id = r->id;
    j->info = r->info;
    j->request = r->request;
    j->cancel = [ctx] { ctx->cancel(); };
    j->revs = revs_;
    j->set([&](JobStatus& s) {
        s.state = JobState::Waiting;
        s.percent = r->status.percent;
    });
    {
        std::lock_guard lk(mu_);
        j->seq = ++lastSeq_;
        live_[j->id] = j;
        liveBySeq_[j->seq] = j;
    }
    flush();
    enqueue(j, ctx, *r->request);
    return j;
}

Result<JobPtr> JobRegistry::retry(const std::string& id, const std::function<std::string()>& newId) {
    std::shared_ptr<const DlReq> req;
    {
        std::lock_guard lk(mu_);
        auto it = std::find_if(done_.begin(), done_.end(), [&](const RecordPtr& x) { return x->id == id; });
        if (it == done_.end() || !(*it)->request ||
            ((*it)->status.state != JobState::Error && (*it)->status.state != JobState::Canceled &&
             (*it)->status.state != JobState::Interrupted))
            return Error{std::string(msg::cannotRetry)};
        req = (*it)->request;
        // The new job takes the old one's place in the list.
        done_.erase(it);
        removedRev_ = ++*revs_;
    }
    return startJob(*req, newId);
}

namespace {
// A paused or interrupted download can still be taken up where it stopped:
// its entry and its partial files wait for it. An interrupted recording
// never resumes (a broadcast goes on without us): it is finished, like a
// done, failed or cancelled job.
bool canResumeLater(const JobRecord& r) {
    return (r.status.state == JobState::Paused || r.status.state == JobState::Interrupted) &&
           !(r.request && r.request->kind == "live");
}
}  // namespace

bool JobRegistry::keepsStaging(const std::string& id) const {
    std::lock_guard lk(mu_);
    if (live_.count(id)) return true;
    for (const RecordPtr& r : done_)
        if (r->id == id) return canResumeLater(*r);
    return false;
}

JobPtr JobRegistry::startTask(const JobInfo& info, JobState first, TaskRun run,
                              const std::function<std::string()>& newId) {
    ContextPtr ctx = Context::withCancel(Context::background());
    JobPtr j = makeJob(info, first, ctx, newId);
    {
        std::lock_guard lk(mu_);
        ++threads_;
    }
    if (runDetached([this, j, ctx, run = std::move(run)] {
            run(j, ctx);
            retire(j);
            threadEnded();
        }))
        return j;
    // Never ran: gone as if never asked for.
    {
        std::lock_guard lk(mu_);
        live_.erase(j->id);
        liveBySeq_.erase(j->seq);
        removedRev_ = ++*revs_;
    }
    threadEnded();
    return nullptr;
}

void JobRegistry::dispatch() {
    // Takes the jobs whose turn it is under the lock, and starts their
    // threads after releasing it.
    std::vector<Queued> turn;
    {
        std::lock_guard lk(mu_);
        while (running_ < atOnce_ && !waiting_.empty()) {
            turn.push_back(std::move(waiting_.front()));
            turn.back().r.limitKiB = speedLimit_;
            waiting_.pop_front();
            ++running_;
            ++threads_;
        }
    }
    for (Queued& q : turn) launch(std::move(q), true);
}

void JobRegistry::launch(Queued q, bool counted) {
    // A cancelled job has left the queue already; a cancel from now on
    // reaches the run through its context.
    q.j->set([](JobStatus& s) { s.state = JobState::Starting; });
    JobPtr j = q.j;
    auto ended = [this, counted](const JobPtr& job) {
        if (counted) {
            std::lock_guard lk(mu_);
            --running_;
        }
        retire(job);
        if (counted) dispatch();
        threadEnded();
    };
    if (runDetached([this, q, ended] {
            runJob(q.j, q.ctx, q.r, [this](const std::string& id) { return keepsStaging(id); });
            ended(q.j);
        }))
        return;
    j->set([](JobStatus& s) {
        s.state = JobState::Error;
        s.error = msg::busy;
    });
    ended(j);
}

void JobRegistry::threadEnded() {
    std::lock_guard lk(mu_);
    if (--threads_ == 0) threadsDone_.notify_all();
}

void JobRegistry::rememberLocked(RecordPtr r) {
    // Newest first by creation: a job lands behind every newer one.
    auto at = std::find_if(done_.begin(), done_.end(), [&](const RecordPtr& x) {
        return listedBefore(r->info, r->seq, x->info, x->seq);
    });
    done_.insert(at, std::move(r));
    if (done_.size() > historyCap) {
        done_.resize(historyCap);
        removedRev_ = ++*revs_;
    }
}

void JobRegistry::retire(const JobPtr& j) {
    // A finished job leaves the running ones for the remembered ones in one
    // step, so that a look-up finds it in one place or the other at every
    // moment. The file is written after the lock.
    JobStatus s = j->snapshot();
    s.canceled = false;
    s.pausing = false;
    auto r = std::make_shared<const JobRecord>(JobRecord{j->id, j->info, std::move(s), j->seq, j->request});
    {
        std::lock_guard lk(mu_);
        live_.erase(j->id);
        liveBySeq_.erase(j->seq);
        rememberLocked(std::move(r));
    }
    flush();
}

void JobRegistry::remember(JobRecord r) {
    {
        std::lock_guard lk(mu_);
        r.status.rev = ++*revs_;
        rememberLocked(std::make_shared<const JobRecord>(std::move(r)));
    }
    flush();
}

int JobRegistry::atOnce() const {
    std::lock_guard lk(mu_);
    return atOnce_;
}

void JobRegistry::setAtOnce(int n) {
    {
        std::lock_guard lk(mu_);
        atOnce_ = std::clamp(n, minAtOnce, maxAtOnce);
    }
    dispatch();  // a larger number lets waiting ones start now
}

void JobRegistry::setSpeedLimit(std::int64_t kib) {
    std::lock_guard lk(mu_);
    speedLimit_ = std::max<std::int64_t>(kib, 0);
}

bool JobRegistry::anyActive() const {
    std::lock_guard lk(mu_);
    for (const auto& [id, j] : live_)
        if (j->status.with([](const JobStatus& s) { return isActive(s.state); })) return true;
    return false;
}

JobPtr JobRegistry::find(const std::string& id) const {
    std::lock_guard lk(mu_);
    auto it = live_.find(id);
    return it == live_.end() ? nullptr : it->second;
}

std::optional<JobRecord> JobRegistry::findRecord(const std::string& id) const {
    JobPtr j;
    RecordPtr r;
    {
        std::lock_guard lk(mu_);
        if (auto it = live_.find(id); it != live_.end()) {
            j = it->second;
        } else {
            for (const RecordPtr& x : done_)
                if (x->id == id) r = x;
        }
    }
    if (j) return JobRecord{j->id, j->info, j->snapshot(), j->seq, j->request};
    if (r) return *r;
    return std::nullopt;
}

bool JobRegistry::cancel(const std::string& id) {
    JobPtr j;
    bool wasWaiting = false;
    {
        std::lock_guard lk(mu_);
        auto it = live_.find(id);
        if (it == live_.end()) return false;
        j = it->second;
        auto q = std::find_if(waiting_.begin(), waiting_.end(), [&](const Queued& w) { return w.j == j; });
        wasWaiting = q != waiting_.end();
        if (wasWaiting) waiting_.erase(q);
        j->set([&](JobStatus& s) {
            s.canceled = true;
            if (wasWaiting) s.state = JobState::Canceled;
        });
    }
    // No lock held: it kills the running child (or ends the unused context
    // of a job that never ran).
    j->cancel();
    if (wasWaiting) retire(j);
    return true;
}

bool JobRegistry::forget(const std::string& id) {
    bool found = false;
    {
        std::lock_guard lk(mu_);
        auto it = std::find_if(done_.begin(), done_.end(), [&](const RecordPtr& r) { return r->id == id; });
        found = it != done_.end();
        if (found) {
            done_.erase(it);
            removedRev_ = ++*revs_;
        }
    }
    if (found) flush();
    return found;
}

void JobRegistry::forgetAll() {
    bool removed = false;
    {
        std::lock_guard lk(mu_);
        // Only what is finished for good: a paused or interrupted download
        // keeps its entry, or nothing would resume it and its partial files
        // would lie in the staging folder with no one to own them.
        const auto from = std::remove_if(done_.begin(), done_.end(), [](const RecordPtr& r) { return !canResumeLater(*r); });
        removed = from != done_.end();
        if (removed) {
            done_.erase(from, done_.end());
            removedRev_ = ++*revs_;
        }
    }
    if (removed) flush();
}

JobRegistry::Listing JobRegistry::list(std::optional<std::uint64_t> since) const {
    Listing out;
    std::lock_guard lk(mu_);
    // Read before the jobs: a change that comes while they are read is
    // listed now or, with a later revision, at the next poll.
    out.rev = revs_->load();
    out.full = !since || *since < removedRev_ || *since > out.rev;
    out.live.reserve(liveBySeq_.size());
    for (auto it = liveBySeq_.rbegin(); it != liveBySeq_.rend(); ++it) out.live.push_back(it->second);
    // In the order the remembered ones keep (so that the two merge): newest
    // first, but the items of one list, made newest last, in the page's order.
    std::stable_sort(out.live.begin(), out.live.end(),
                     [](const JobPtr& a, const JobPtr& b) { return listedBefore(a->info, a->seq, b->info, b->seq); });
    if (out.full) {
        out.done = done_;
    } else {
        for (const RecordPtr& r : done_)
            if (r->status.rev > *since) out.done.push_back(r);
    }
    return out;
}

std::vector<JobRecord> JobRegistry::records() const {
    Listing l = list();
    std::vector<JobRecord> out;
    size_t d = 0;
    for (const JobPtr& j : l.live) {
        while (d < l.done.size() && listedBefore(l.done[d]->info, l.done[d]->seq, j->info, j->seq))
            out.push_back(*l.done[d++]);
        out.push_back({j->id, j->info, j->snapshot(), j->seq, j->request});
    }
    while (d < l.done.size()) out.push_back(*l.done[d++]);
    return out;
}

void JobRegistry::flush() {
    // The text is taken under the writer's lock, so the last writer always
    // writes the newest state.
    std::lock_guard save(saveMu_);
    std::string path;
    std::vector<RecordPtr> done;
    std::vector<JobPtr> live;
    {
        std::lock_guard lk(mu_);
        path = path_;
        if (!path.empty()) {
            done = done_;
            for (auto it = liveBySeq_.rbegin(); it != liveBySeq_.rend(); ++it) live.push_back(it->second);
        }
    }
    // Without a file (a folder that cannot be written, tests) the jobs are
    // remembered for this run only.
    if (path.empty()) return;
    // The journal: the running jobs first, as they are now (found
    // "interrupted" by the next start if the program ends under them).
    std::vector<RecordPtr> all;
    all.reserve(live.size() + done.size());
    for (const JobPtr& j : live)
        all.push_back(std::make_shared<const JobRecord>(JobRecord{j->id, j->info, j->snapshot(), j->seq, j->request}));
    all.insert(all.end(), done.begin(), done.end());
    (void)writeFileAtomic(path, encodeHistory(all), 0600);
}

JobRegistry& jobRegistry() {
    // Never destroyed: the program may end while jobs still run, and their
    // threads must not wait for it nor find it gone.
    static JobRegistry* r = new JobRegistry;
    return *r;
}

}  // namespace dv
