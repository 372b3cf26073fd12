#include "control/close_signals.h"

#include <QSocketNotifier>

#include <windows.h>

namespace programmateur {

namespace {

constexpr const wchar_t *WindowClass = L"ProgrammateurCloseSignals";

LRESULT CALLBACK closeSignalsProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *closeSignals = reinterpret_cast<CloseSignals *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_QUERYENDSESSION:
        // The session may end: the close sequence runs when it does.
        return TRUE;
    case WM_ENDSESSION:
        if (wParam && closeSignals)
            emit closeSignals->received(static_cast<int>(message));
        return 0;
    case WM_CLOSE:
        if (closeSignals)
            emit closeSignals->received(static_cast<int>(message));
        // The window itself stays until the program ends.
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

void CloseSignals::block() {}

// Windows has no hang-up to reload on: the sighup choice has nothing to act on.
CloseSignals::CloseSignals(SighupAction) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = closeSignalsProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WindowClass;
    // Registered once per process; a second registration fails and the first serves.
    RegisterClassExW(&windowClass);
    // A top-level pop-up, never shown: a message-only window would not hear of the session's end.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, WindowClass, L"Programmateur", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, instance, nullptr);
    if (window_)
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CloseSignals::~CloseSignals() {
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

} // namespace programmateur
