#include "platform/notify.h"

#include <windows.h>
#include <shellapi.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace dv {

namespace {

constexpr UINT iconId = 1;

// Copies as much of text as fits into a fixed field of the icon's data,
// always ending it, never cutting a surrogate pair in two.
template <size_t N>
void copyField(wchar_t (&field)[N], const std::string& utf8) {
    std::wstring text = widen(utf8);
    if (text.size() >= N) {
        text.resize(N - 1);
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
    }
    text.copy(field, text.size());
    field[text.size()] = L'\0';
}

// The executable's icon (the resource "APP" of resources/dorvala.rc) at the
// given size, or nullptr when it has none (the test programs).
HICON programIcon(int metricX, int metricY) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"APP", IMAGE_ICON, GetSystemMetrics(metricX),
                                         GetSystemMetrics(metricY), LR_DEFAULTCOLOR));
}

// The notification-area icon with its hidden window and that window's
// thread: the shell reports the icon's events to a window, and a window
// needs a thread that pumps its messages for as long as it lives. Made at
// the first notification, so that a program that never shows one has
// neither.
class Tray {
public:
    Status show(const std::string& title, const std::string& text, std::function<void()> onClick) {
        std::unique_lock lock(mu_);
        if (ended_) return Error{"the program is ending"};
        if (!thread_ && !startError_) start(lock);
        if (startError_) return *startError_;
        if (ended_) return Error{"the program is ending"};  // while the window was being made

        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = iconId;
        data.uFlags = NIF_INFO;
        copyField(data.szInfoTitle, title);
        copyField(data.szInfo, text);
        // Windows keeps it back while the user is busy (full screen, a
        // presentation, focus assist) and shows it afterwards.
        data.dwInfoFlags = NIIF_RESPECT_QUIET_TIME;
        if (largeIcon_) {
            data.dwInfoFlags |= NIIF_USER | NIIF_LARGE_ICON;
            data.hBalloonIcon = largeIcon_;
        } else {
            data.dwInfoFlags |= NIIF_INFO;
        }
        {
            std::lock_guard clickLock(clickMu_);
            onClick_ = std::move(onClick);
        }
        if (!iconShown_) {
            data.uFlags |= NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
            data.uCallbackMessage = notify::iconMessage;
            data.hIcon = smallIcon_;
            copyField(data.szTip, title);
            if (!Shell_NotifyIconW(NIM_ADD, &data)) return Error{"the notification area took no icon"};
            iconShown_ = true;
            // Clicks arrive as NIN_ events in the low word, the icon's id in
            // the high word.
            data.uVersion = NOTIFYICON_VERSION_4;
            (void)Shell_NotifyIconW(NIM_SETVERSION, &data);
            return {};
        }
        if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return Error{"the notification area refused the notification"};
        return {};
    }

    void end() {
        std::optional<std::thread> thread;
        {
            std::lock_guard lock(mu_);
            if (ended_) return;
            ended_ = true;
            if (iconShown_) {
                NOTIFYICONDATAW data{};
                data.cbSize = sizeof data;
                data.hWnd = window_;
                data.uID = iconId;
                (void)Shell_NotifyIconW(NIM_DELETE, &data);
                iconShown_ = false;
            }
            if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
            thread = std::move(thread_);
        }
        ready_.notify_all();  // a show() still waiting for the window
        if (thread) thread->join();
    }

private:
    // Starts the window's thread and waits until the window exists or
    // could not be made.
    void start(std::unique_lock<std::mutex>& lock) {
        smallIcon_ = programIcon(SM_CXSMICON, SM_CYSMICON);
        largeIcon_ = programIcon(SM_CXICON, SM_CYICON);
        if (!smallIcon_) smallIcon_ = LoadIconW(nullptr, IDI_APPLICATION);
        thread_ = tryThread([this] { run(); });
        if (!thread_) {
            startError_ = Error{"no thread for the notification window"};
            return;
        }
        ready_.wait(lock, [this] { return window_ || startError_ || ended_; });
    }

    // The window's thread: makes the window, then pumps its messages until
    // end() closes it.
    void run() {
        nameThisThread("dv-notify");
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        const std::wstring className(notify::windowClass);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = windowProc;
        wc.hInstance = instance;
        wc.lpszClassName = className.c_str();
        // A class that exists already (a second Tray cannot be) is no fault.
        const bool registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        // Top-level but never shown: the shell's broadcasts reach it, and
        // the window list of the desktop has no place for it (no WS_VISIBLE).
        const std::wstring title = widen(msg::appName);
        HWND window = registered ? CreateWindowExW(WS_EX_TOOLWINDOW, className.c_str(), title.c_str(), WS_POPUP, 0, 0, 0,
                                                   0, nullptr, nullptr, instance, this)
                                 : nullptr;
        bool ended = false;
        {
            std::lock_guard lock(mu_);
            ended = ended_;
            if (!window) {
                startError_ = Error{"no notification window: " + lastErrorText()};
            } else if (!ended) {
                window_ = window;
            }
        }
        ready_.notify_all();
        // end() came first and found no window to close: nobody else would.
        if (window && ended) DestroyWindow(window);
        if (!window || ended) return;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    void clicked() {
        std::function<void()> onClick;
        {
            std::lock_guard lock(clickMu_);
            onClick = onClick_;
        }
        // On a thread of its own: what it does (a browser to start, a
        // message box) must not hold up this window's messages.
        if (onClick) (void)runDetached(std::move(onClick));
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == notify::iconMessage && tray) {
            if (LOWORD(lParam) == NIN_BALLOONUSERCLICK) tray->clicked();
            return 0;
        }
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    std::mutex mu_;
    std::condition_variable ready_;
    std::optional<std::thread> thread_;
    std::optional<Error> startError_;
    HWND window_ = nullptr;
    HICON smallIcon_ = nullptr;
    HICON largeIcon_ = nullptr;
    bool iconShown_ = false;
    bool ended_ = false;
    // Apart from mu_: the window's thread takes it while show() may hold
    // mu_ across a call into the shell.
    std::mutex clickMu_;
    std::function<void()> onClick_;
};

// Never destroyed: the window's thread may outlive main's return when
// endNotifications was not called, and a static std::thread still joinable
// at exit would end the program with std::terminate.
Tray& tray() {
    static Tray* t = new Tray;
    return *t;
}

}  // namespace

Status showNotification(const std::string& title, const std::string& text, std::function<void()> onClick) {
    return tray().show(title, text, std::move(onClick));
}

void endNotifications() { tray().end(); }

}  // namespace dv
