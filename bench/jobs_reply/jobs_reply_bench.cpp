// CPU per "/api/jobs" reply, side by side in one run: the reply as it is
// written now (straight into the text, no copy or sort of the history) and
// the former way (an ordered JSON tree per job, the whole history copied and
// sorted), reproduced below from the earlier source. Both run on the same
// registry of N jobs, interleaved A B B A so that drift hits both, and the
// median CPU time per reply of each round is printed with their ratio.
// Also the changes-only poll (since the last revision) of the new way.
//
//   cmake --build build --target jobs_reply_bench && build/jobs_reply_bench [ROUNDS]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/jobs.h"
#include "platform/files.h"
#include "platform/json.h"

namespace {

using namespace dv;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The former reply: copy, sort, build ordered JSON, encode.
std::string formerReply(const JobRegistry& registry) {
    std::vector<JobRecord> all = registry.records();  // the former copy of every record
    std::stable_sort(all.begin(), all.end(),
                     [](const JobRecord& a, const JobRecord& b) { return a.info.created > b.info.created; });
    OrderedJson list = OrderedJson::array();
    for (const JobRecord& r : all) {
        OrderedJson j;
        j["id"] = r.id;
        j["state"] = jobStateText(r.status.state);
        j["percent"] = r.status.percent;
        j["speed"] = r.status.speed;
        j["eta"] = r.status.eta;
        j["file"] = r.status.file;
        j["size"] = r.status.size;
        j["error"] = r.status.error;
        j["title"] = r.info.title;
        j["thumbnail"] = r.info.thumbnail;
        j["kind"] = r.info.kind;
        j["value"] = r.info.value;
        j["created"] = r.info.created;
        j["missing"] = r.status.state == JobState::Done && !r.status.file.empty() && !statPath(r.status.file).ok();
        list.push_back(std::move(j));
    }
    OrderedJson reply;
    reply["jobs"] = std::move(list);
    return encodeJson(reply);
}

template <class F>
double perReply(F&& reply, int n) {
    const double t0 = cpuSeconds();
    std::size_t sink = 0;
    for (int i = 0; i < n; ++i) sink += reply().size();
    const double t = cpuSeconds() - t0;
    if (sink == 0) std::puts("");
    return t / n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run(std::size_t jobs, int rounds, const std::string& fileDir) {
    JobRegistry registry;
    for (std::size_t i = 0; i < jobs; ++i) {
        JobRecord r;
        r.id = "j" + std::to_string(100000 + i);
        r.info = {"عنوان فيديو طويل شوية رقم " + std::to_string(i), "https://i.example.invalid/vi/" + r.id + "/hq.jpg",
                  "video", "720", static_cast<std::int64_t>(1700000000 + i)};
        r.status.state = JobState::Done;
        r.status.percent = 100;
        // Half the files exist, as on a user's disk.
        r.status.file = fileDir + "/" + r.id + ".mp4";
        if (i % 2 == 0) (void)writeFileAtomic(r.status.file, "x", 0600);
        r.status.size = 123456789;
        registry.remember(std::move(r));
    }
    const std::uint64_t rev = registry.list().rev;
    const int perRound = 200;
    std::vector<double> before, now, changes;
    for (int round = 0; round < rounds; ++round) {
        auto a = [&] { return formerReply(registry); };
        auto b = [&] { return jobsReply(registry, std::nullopt); };
        if (round % 2 == 0) {
            before.push_back(perReply(a, perRound));
            now.push_back(perReply(b, perRound));
        } else {
            now.push_back(perReply(b, perRound));
            before.push_back(perReply(a, perRound));
        }
        changes.push_back(perReply([&] { return jobsReply(registry, rev); }, perRound));
    }
    const double mb = median(before), mn = median(now), mc = median(changes);
    std::printf("%zu jobs: former %.1f us, now full %.1f us (%.2fx), now changes-only %.1f us (%.3fx)\n", jobs,
                mb * 1e6, mn * 1e6, mn / mb, mc * 1e6, mc / mb);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    char tmpl[] = "/tmp/dv-jobs-bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return 1;
    for (std::size_t n : {std::size_t{100}, std::size_t{300}}) run(n, rounds, dir);
    (void)removeTree(dir);
    return 0;
}
