#include "time/locale_change_notice.h"

#include "system/message_window_win.h"

#include <cwchar>
#include <optional>

#include <windows.h>

namespace programmateur {

struct LocaleChangeNotice::State {
    MessageWindow::Registration handler;
};

LocaleChangeNotice::LocaleChangeNotice() : state_(std::make_unique<State>()) {
    state_->handler = MessageWindow::instance().addHandler(
        WM_SETTINGCHANGE, [this](WPARAM, LPARAM section) -> std::optional<LRESULT> {
            // The regional settings name their section "intl"; other changes (the environment, the
            // desktop) are no concern of the locale items.
            if (!section || std::wcscmp(reinterpret_cast<const wchar_t *>(section), L"intl") != 0)
                return std::nullopt;
            emit changed();
            return LRESULT{0};
        });
}

LocaleChangeNotice::~LocaleChangeNotice() = default;

} // namespace programmateur
