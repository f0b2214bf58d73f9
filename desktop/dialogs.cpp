#include "desktop/dialogs.h"

#include "desktop/browser.h"
#include "desktop/shell.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/text.h"

namespace dv {

const char* const folderScript =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Add-Type -AssemblyName System.Windows.Forms; "
    "$o=New-Object System.Windows.Forms.Form; $o.TopMost=$true; $o.WindowState='Minimized'; $o.Show(); "
    "$f=New-Object System.Windows.Forms.FolderBrowserDialog; $f.Description='اختار المجلد اللي هتنزل فيه'; "
    "$f.SelectedPath=$env:DV_CUR; if($f.ShowDialog($o) -eq 'OK'){ Write-Output $f.SelectedPath }; $o.Close()";

// Read right to left, right-aligned: without these options WPF lays Arabic
// out left to right. The box's buttons and icon are those of the plain call.
const char* const messageScript =
    "Add-Type -AssemblyName PresentationFramework; "
    "[void][System.Windows.MessageBox]::Show($env:DV_T,'Dorvala','OK','None','OK','RtlReading, RightAlign')";

const char* const folderDialogTitle = "اختار المجلد اللي هتنزل فيه";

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
        s.args = {"--file-selection", "--directory", std::string("--title=") + folderDialogTitle};
        // A trailing "/" opens the dialog inside the folder.
        if (!start.empty()) s.args.push_back("--filename=" + start + (start.back() == '/' ? "" : "/"));
        return s;
    }
    if (!kdialog.empty()) {
        s.exe = kdialog;
        s.args = {"--title", folderDialogTitle, "--getexistingdirectory"};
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
    ProcessSpec s;
    s.exe = "powershell.exe";
    s.args = {"-NoProfile", "-STA", "-WindowStyle", "Hidden", "-Command", folderScript};
    s.addEnv = {{"DV_CUR", current}};
    s.hidden = true;
    s.out = Stdio::Pipe;
    auto p = Process::start(s);
    if (!p) return {};
    Collected c = collectAll(*p.value());
    return trimSpace(c.out);
}

void reveal(const std::string& path, const std::string& mode) {
    if (path.empty()) return;
    if constexpr (isWindows) {
        if (mode == "file") {
            // The path reaches the shell as one value: nothing parses or expands it.
            (void)shellOpen(path);
            return;
        }
        // Explorer's own command line ("/select,PATH") is no way to do this:
        // quoted whole, as any argument with a space must be, it opens
        // Documents; unquoted, a comma splits the path.
        if (showSelectedInFolder(path)) return;
        (void)shellOpen(parentPath(path));
        return;
    }
    (void)mode;
    ProcessSpec s;
    s.exe = "xdg-open";
    s.args = {parentPath(path)};
    s.killTree = false;
    if (auto p = Process::start(s)) p.value()->detach();
}

bool openFolder(const std::string& dir) {
    if (dir.empty()) return false;
    if constexpr (isWindows) return shellOpen(dir);
    ProcessSpec s;
    s.exe = "xdg-open";
    s.args = {dir};
    s.killTree = false;
    auto p = Process::start(s);
    if (!p) return false;
    p.value()->detach();
    return true;
}

void msgBox(const std::string& text) {
    if constexpr (!isWindows) {
        (void)text;
        return;
    }
    ProcessSpec s;
    s.exe = "powershell.exe";
    s.args = {"-NoProfile", "-WindowStyle", "Hidden", "-Command", messageScript};
    s.addEnv = {{"DV_T", text}};
    s.hidden = true;
    auto p = Process::start(s);
    // PowerShell missing, blocked by policy, or its script failed: the
    // system's own box, which reads right to left too.
    if (!p || p.value()->wait().code != 0) rtlMessageBox(text);
}

}  // namespace dv
