#include "time/locale_notice.h"

#include <cwchar>

#include <windows.h>

namespace programmateur {

struct LocaleChangeNotice::State {
    HWND window = nullptr;
};

namespace {

constexpr const wchar_t *WindowClass = L"ProgrammateurLocaleNotice";

LRESULT CALLBACK localeNoticeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The regional settings name their section "intl"; other changes (the environment, the desktop) are
    // no concern of the locale items.
    if (message == WM_SETTINGCHANGE && lParam &&
        std::wcscmp(reinterpret_cast<const wchar_t *>(lParam), L"intl") == 0) {
        if (auto *notice = reinterpret_cast<LocaleChangeNotice *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            emit notice->changed();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

LocaleChangeNotice::LocaleChangeNotice() : state_(std::make_unique<State>()) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = localeNoticeProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WindowClass;
    // Registered once per process; a second registration fails and the first serves.
    RegisterClassExW(&windowClass);
    // A top-level pop-up, never shown: broadcasts do not reach a message-only window.
    state_->window = CreateWindowExW(WS_EX_TOOLWINDOW, WindowClass, L"Programmateur", WS_POPUP, 0, 0, 0, 0,
                                     nullptr, nullptr, instance, nullptr);
    if (state_->window)
        SetWindowLongPtrW(state_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

LocaleChangeNotice::~LocaleChangeNotice() {
    if (state_->window) {
        SetWindowLongPtrW(state_->window, GWLP_USERDATA, 0);
        DestroyWindow(state_->window);
    }
}

} // namespace programmateur
