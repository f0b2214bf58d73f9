/*
 * Runs a hidden window of the tray's class on a thread of its own and records each WM_COPYDATA it
 * receives. The constructor waits on an event until the thread has made the window or failed, so
 * active() is settled when it returns. The destructor closes the window, which ends the thread's
 * message loop, and then joins the thread. The mutex guards the list between the window's thread
 * and callers of calls().
 */
#include "tests/windows/tray.h"

namespace wt {

namespace {
constexpr const wchar_t* trayClass = L"Shell_TrayWnd";
}  // namespace

StandInTray::StandInTray() {
    // A window of the class exists already, so no thread is started and active() stays false.
    if (FindWindowW(trayClass, nullptr)) return;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_.emplace([this, ready] { run(ready); });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
}

StandInTray::~StandInTray() {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_) thread_->join();
}

std::vector<TrayCall> StandInTray::calls() {
    std::lock_guard lock(mu_);
    return calls_;
}

void StandInTray::run(HANDLE ready) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = trayClass;
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, trayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, this);
    SetEvent(ready);
    if (!window_) return;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
}

LRESULT CALLBACK StandInTray::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    }
    auto* tray = reinterpret_cast<StandInTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && tray) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        TrayCall call;
        call.message = static_cast<DWORD>(data->dwData);
        call.owner = reinterpret_cast<HWND>(wParam);
        // cbData counts bytes, so 10 bytes give 5 UTF-16 units; an odd last byte is dropped.
        if (data->lpData) call.payload.assign(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
        std::lock_guard lock(tray->mu_);
        tray->calls_.push_back(std::move(call));
        return TRUE;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace wt
