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

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace dv {

namespace {
constexpr auto removeLimit = std::chrono::seconds(3);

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
    if (!makeFreshPrivateDir(dir)) return {};
    return dir;
}

std::vector<std::pair<std::string, std::string>> childTempEnv(const std::string& dir) {
    if constexpr (isWindows) return {{"TEMP", dir}, {"TMP", dir}};
    return {{"TMPDIR", dir}};
}

void removeChildTemp(const std::string& dir) {
    if (dir.empty()) return;
    const auto until = std::chrono::steady_clock::now() + removeLimit;
    auto pause = std::chrono::milliseconds(10);
    while (!removeTree(dir) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
}

}  // namespace dv
