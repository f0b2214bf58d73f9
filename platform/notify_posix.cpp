#include "platform/notify.h"

#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace dv {

namespace {

// The first executable file of that name in a folder of PATH; empty when
// there is none. Empty entries (the current folder) are skipped.
std::string findOnPath(const std::string& name) {
    const std::string path = getEnv("PATH");
    std::string_view rest = path;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (dir.empty() || dir.front() != '/') continue;
        const std::string full = joinPath({std::string(dir), name});
        struct stat st {};
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
    }
    return {};
}

}  // namespace

Status showNotification(const std::string& title, const std::string& text, std::function<void()>) {
    const std::string exe = findOnPath("notify-send");
    if (exe.empty()) return Error{"notify-send is not on PATH"};
    ProcessSpec spec;
    spec.exe = exe;
    spec.args = {"--app-name=Dorvala", "--", title, text};
    spec.killTree = false;
    auto p = Process::start(spec);
    if (!p) return p.error();
    // It may wait for a notification daemon that never answers: it runs on
    // its own and the program's end does not wait for it.
    p.value()->detach();
    return {};
}

void endNotifications() {}

}  // namespace dv
