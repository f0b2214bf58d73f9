// A stand-in for the shell's notification area, for Wine without a display:
// there Wine's explorer.exe cannot make its tray window, and Wine's
// Shell_NotifyIconW, which hands every call to the top-level window of class
// "Shell_TrayWnd" as a WM_COPYDATA message, finds none and fails. This
// window takes that place and records the calls. On Windows, or where Wine
// has a tray of its own, it is not made and the real one takes the calls.
#pragma once
#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wt {

struct TrayCall {
    DWORD message = 0;          // NIM_ADD, NIM_MODIFY, ...: Wine passes it as dwData
    HWND owner = nullptr;       // the window the icon belongs to (wParam)
    std::wstring payload;       // the data, as UTF-16 units, to look for texts in
};

class StandInTray {
public:
    // Made only when no window of the class exists; active() says.
    StandInTray();
    ~StandInTray();
    StandInTray(const StandInTray&) = delete;
    StandInTray& operator=(const StandInTray&) = delete;

    bool active() const { return window_ != nullptr; }
    std::vector<TrayCall> calls();

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void run(HANDLE ready);

    HWND window_ = nullptr;
    std::optional<std::thread> thread_;
    std::mutex mu_;
    std::vector<TrayCall> calls_;
};

}  // namespace wt
