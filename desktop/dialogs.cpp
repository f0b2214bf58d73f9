#include "desktop/dialogs.h"

#include <chrono>
#include <future>
#include <memory>

#include "desktop/browser.h"
#include "desktop/shell.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace dv {

namespace {

// The folder itself when it exists, else its nearest existing parent; "" when none.
std::string nearestFolder(const std::string& path) {
    if (path.empty()) return {};
    for (std::string p = path;;) {
        auto st = statPath(p);
        if (st && st.value().isDir) return p;
        std::string up = parentPath(p);
        if (up == p || up == ".") return {};
        p = std::move(up);
    }
}

}  // namespace

std::optional<ProcessSpec> desktopFolderDialog(const std::string& zenity, const std::string& kdialog,
                                               const std::string& start) {
    ProcessSpec s;
    s.out = Stdio::Pipe;
    s.killTree = true;
    if (!zenity.empty()) {
        s.exe = zenity;
        s.args = {"--file-selection", "--directory", "--title=" + std::string(msg::chooseFolderTitle)};
        // A trailing "/" opens the dialog inside the folder.
        if (!start.empty()) s.args.push_back("--filename=" + start + (start.back() == '/' ? "" : "/"));
        return s;
    }
    if (!kdialog.empty()) {
        s.exe = kdialog;
        s.args = {"--title", std::string(msg::chooseFolderTitle), "--getexistingdirectory"};
        if (!start.empty()) s.args.push_back(start);
        return s;
    }
    return std::nullopt;
}

std::string pickFolder(const std::string& current) {
    if constexpr (!isWindows) {
        // Only where a desktop can show the dialog; without one the button
        // changes nothing, as it always did.
        if (getEnv("DISPLAY").empty() && getEnv("WAYLAND_DISPLAY").empty()) return {};
        const std::string path = getEnv("PATH");
        auto spec = desktopFolderDialog(lookPath("zenity", path), lookPath("kdialog", path), nearestFolder(current));
        if (!spec) return {};
        auto p = Process::start(*spec);
        if (!p) return {};
        Collected c = collectAll(*p.value());
        // Both end with status 1 when the dialog is cancelled.
        if (c.exit.code != 0) return {};
        return trimSpace(c.out);
    }
    // In this process: a PowerShell script would be blocked where the
    // system allows only signed scripts, and a hidden PowerShell started by
    // a program is what virus scanners look for.
    return chooseFolder(nearestFolder(current), std::string(msg::chooseFolderTitle));
}

namespace {

// Opens a folder with xdg-open; false when it ended with a failure. An
// opener that keeps running (some desktops run the file manager in its
// place) counts as done after a few seconds: the page does not wait on it.
bool xdgOpen(const std::string& target) {
    ProcessSpec s;
    s.exe = "xdg-open";
    s.args = {target};
    s.killTree = false;
    auto p = Process::start(s);
    if (!p) return false;
    auto ended = std::make_shared<std::promise<int>>();
    std::future<int> code = ended->get_future();
    std::shared_ptr<Process> child = std::move(p.value());
    if (!runDetached([child, ended] { ended->set_value(child->wait().code); })) {
        child->detach();
        return true;
    }
    if (code.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return true;
    return code.get() == 0;
}

}  // namespace

bool reveal(const std::string& path, const std::string& mode) {
    if (path.empty()) return false;
    if constexpr (isWindows) {
        if (mode == "file") {
            // The path reaches the shell as one value: nothing parses or
            // expands it. A file that no program opens (a .webm or .opus on
            // a bare system) gets the choice of one.
            return shellOpen(path) || openWithDialog(path);
        }
        // Explorer's own command line ("/select,PATH") is no way to do this:
        // quoted whole, as any argument with a space must be, it opens
        // Documents; unquoted, a comma splits the path.
        return showSelectedInFolder(path) || shellOpen(parentPath(path));
    }
    (void)mode;
    return xdgOpen(parentPath(path));
}

bool openFolder(const std::string& dir) {
    if (dir.empty()) return false;
    if constexpr (isWindows) return shellOpen(dir);
    return xdgOpen(dir);
}

void msgBox(const std::string& text, bool error) {
    // The system's own box, in this process, for the same reasons as the
    // folder dialog.
    rtlMessageBox(text, error);
}

}  // namespace dv
