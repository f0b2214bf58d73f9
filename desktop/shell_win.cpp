#include "desktop/shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "desktop/browser.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace dv {

namespace {

// COM for the calling thread (a request's own thread), undone on the way
// out; a thread that has it already in another model keeps that.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

struct Pidl {
    PIDLIST_ABSOLUTE p = nullptr;
    ~Pidl() { CoTaskMemFree(p); }
};

// One reference to a COM object, released on the way out.
template <class T>
struct ComRef {
    T* p = nullptr;
    ~ComRef() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

BOOL CALLBACK findAppWindow(HWND hwnd, LPARAM found) {
    if (!IsWindowVisible(hwnd)) return TRUE;
    wchar_t cls[64] = {};
    wchar_t title[256] = {};
    GetClassNameW(hwnd, cls, 64);
    GetWindowTextW(hwnd, title, 256);
    if (!isAppWindow(narrow(cls), narrow(title))) return TRUE;
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
}

// The open app window, or null.
HWND appWindow() {
    HWND hwnd = nullptr;
    EnumWindows(findAppWindow, reinterpret_cast<LPARAM>(&hwnd));
    return hwnd;
}

}  // namespace

bool showSelectedInFolder(const std::string& path) {
    ComScope com;
    Pidl folder, item;
    if (FAILED(SHParseDisplayName(widen(parentPathFor(true, path)).c_str(), nullptr, &folder.p, 0, nullptr))) return false;
    if (FAILED(SHParseDisplayName(widen(path).c_str(), nullptr, &item.p, 0, nullptr))) return false;
    PCUITEMID_CHILD selected[] = {ILFindLastID(item.p)};
    return SUCCEEDED(SHOpenFolderAndSelectItems(folder.p, 1, selected, 0));
}

bool shellOpen(const std::string& path) {
    ComScope com;  // ShellExecute may hand the work to COM objects
    const auto r = ShellExecuteW(nullptr, L"open", widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(r) > 32;
}

bool openWithDialog(const std::string& path) {
    ComScope com;
    const std::wstring file = widen(path);
    OPENASINFO info{};
    info.pcszFile = file.c_str();
    // Opens the file with the chosen program at once, and offers to keep it
    // for the file's kind.
    info.oaifInFlags = OAIF_ALLOW_REGISTRATION | OAIF_REGISTER_EXT | OAIF_EXEC;
    return SUCCEEDED(SHOpenWithDialog(appWindow(), &info));
}

std::string chooseFolder(const std::string& start, const std::string& title) {
    ComScope com;
    ComRef<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p))))
        return {};
    DWORD options = 0;
    if (FAILED(dialog->GetOptions(&options))) return {};
    // Folders of the file system only (no libraries or "This PC"), and the
    // program's working folder left as it is.
    if (FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                                  FOS_NOCHANGEDIR)))
        return {};
    (void)dialog->SetTitle(widen(title).c_str());
    if (!start.empty()) {
        ComRef<IShellItem> folder;
        if (SUCCEEDED(SHCreateItemFromParsingName(widen(start).c_str(), nullptr, IID_PPV_ARGS(&folder.p))))
            (void)dialog->SetFolder(folder.p);
    }
    // Owned by the app window, the dialog opens in front of it and keeps it
    // waiting; without one (a tab of another browser) it stands alone.
    if (FAILED(dialog->Show(appWindow()))) return {};  // cancelled, or no dialog at all
    ComRef<IShellItem> chosen;
    if (FAILED(dialog->GetResult(&chosen.p))) return {};
    PWSTR path = nullptr;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return {};
    std::string out = narrow(path);
    CoTaskMemFree(path);
    return out;
}

void rtlMessageBox(const std::string& text, bool error) {
    // On top and in the foreground: the box must not open behind the browser.
    MessageBoxW(nullptr, widen(text).c_str(), L"Dorvala",
                MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION) | MB_RTLREADING | MB_RIGHT | MB_SETFOREGROUND |
                    MB_TOPMOST);
}

std::string readAppPath(bool perUser, const std::string& exe) {
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + widen(exe);
    HKEY root = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    DWORD bytes = 0;
    // RRF_RT_REG_SZ takes REG_EXPAND_SZ too, with its variables expanded.
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return {};
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
        return {};
    value.resize(wcsnlen(value.c_str(), value.size()));
    return narrow(value);
}

bool raiseAppWindow() {
    HWND hwnd = appWindow();
    if (!hwnd) return false;
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    // A program just started by the user (the second double-click) may give
    // the foreground away; the browser cannot take it by itself.
    SetForegroundWindow(hwnd);
    return true;
}

}  // namespace dv
