#include "desktop/dialogs.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace dv {

const char* const folderScript =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Add-Type -AssemblyName System.Windows.Forms; "
    "$o=New-Object System.Windows.Forms.Form; $o.TopMost=$true; $o.WindowState='Minimized'; $o.Show(); "
    "$f=New-Object System.Windows.Forms.FolderBrowserDialog; $f.Description='اختار المجلد اللي هتنزل فيه'; "
    "$f.SelectedPath=$env:DV_CUR; if($f.ShowDialog($o) -eq 'OK'){ Write-Output $f.SelectedPath }; $o.Close()";

const char* const messageScript =
    "Add-Type -AssemblyName PresentationFramework; [System.Windows.MessageBox]::Show($env:DV_T,'Dorvala')";

std::string pickFolder(const std::string& current) {
    if constexpr (!isWindows) {
        (void)current;
        return {};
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
#ifdef _WIN32
    if (mode == "file") {
        // The path reaches the shell as one value: nothing parses or expands it.
        ShellExecuteW(nullptr, L"open", widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return;
    }
    ProcessSpec s;
    s.exe = "explorer.exe";
    s.args = {"/select," + path};
    s.killTree = false;
#else
    (void)mode;
    ProcessSpec s;
    s.exe = "xdg-open";
    s.args = {parentPath(path)};
    s.killTree = false;
#endif
    if (auto p = Process::start(s)) p.value()->detach();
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
    if (auto p = Process::start(s)) (void)p.value()->wait();
}

}  // namespace dv
