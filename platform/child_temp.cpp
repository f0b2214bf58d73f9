#include "platform/child_temp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/private_dir.h"
#include "platform/random.h"

#include <mutex>
#include <set>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dv {

namespace {
constexpr auto removeLimit = std::chrono::seconds(3);

// The folders made and not yet removed, for removeAllChildTemps.
std::mutex liveMu;
bool ending = false;  // removeAllChildTemps has run: the program is ending, no more folders
std::set<std::string>& live() {
    static auto* s = new std::set<std::string>;  // never destroyed: the end by a signal may use it at any time
    return *s;
}

bool processRuns(long pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// A folder of our user: on POSIX by its owner, not followed through a link;
// on Windows the user's own temporary folder holds nobody else's.
bool ownedByUs(const std::filesystem::path& p) {
#ifdef _WIN32
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::symlink_status(p, ec));
#else
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
#endif
}

long processId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}
}  // namespace

std::string makeChildTemp() {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    static std::atomic<unsigned> seq{0};
    unsigned char rnd[3] = {};
    (void)systemRandom(rnd, sizeof rnd);
    const std::string dir =
        joinPath({fromFsPath(base), "dorvala-" + std::to_string(processId()) + "-" + std::to_string(seq.fetch_add(1)) +
                                        "-" + std::to_string(rnd[0] | rnd[1] << 8 | rnd[2] << 16)});
    // Made under the lock, so that an end that has begun either sees the
    // folder or stops it being made.
    std::lock_guard lk(liveMu);
    if (ending || !makeFreshPrivateDir(dir)) return {};
    live().insert(dir);
    return dir;
}

std::vector<std::pair<std::string, std::string>> childTempEnv(const std::string& dir) {
    if constexpr (isWindows) return {{"TEMP", dir}, {"TMP", dir}};
    return {{"TMPDIR", dir}};
}

void removeChildTemp(const std::string& dir) {
    if (dir.empty()) return;
    {
        std::lock_guard lk(liveMu);
        live().erase(dir);
    }
    const auto until = std::chrono::steady_clock::now() + removeLimit;
    auto pause = std::chrono::milliseconds(10);
    while (!removeTree(dir) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
}

void removeAllChildTemps() {
    std::set<std::string> dirs;
    {
        std::lock_guard lk(liveMu);
        ending = true;
        dirs.swap(live());
    }
    for (const auto& d : dirs) (void)removeTree(d);
}

long childTempOwnerPid(const std::string& name) {
    // "dorvala-" PID "-" N "-" R, all decimal.
    static constexpr std::string_view prefix = "dorvala-";
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    long parts[3] = {};
    std::size_t i = prefix.size();
    for (int k = 0; k < 3; ++k) {
        const std::size_t start = i;
        long v = 0;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - start < 10) v = v * 10 + (name[i++] - '0');
        if (i == start) return -1;
        parts[k] = v;
        if (k < 2) {
            if (i >= name.size() || name[i] != '-') return -1;
            ++i;
        }
    }
    if (i != name.size() || parts[0] <= 0) return -1;
    return parts[0];
}

int sweepDeadChildTemps() {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return 0;
    std::vector<std::filesystem::path> dead;
    std::filesystem::directory_iterator it(base, ec), end;
    // A bound, so that a temporary folder of millions of entries costs little.
    for (int seen = 0; !ec && it != end && seen < 100000; it.increment(ec), ++seen) {
        const std::string name = fromFsPath(it->path().filename());
        const long pid = childTempOwnerPid(name);
        if (pid <= 0 || pid == processId() || !ownedByUs(it->path()) || processRuns(pid)) continue;
        dead.push_back(it->path());
    }
    int removed = 0;
    for (const auto& p : dead)
        if (removeTree(fromFsPath(p))) ++removed;
    return removed;
}

}  // namespace dv
