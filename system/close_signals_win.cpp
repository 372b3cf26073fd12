#include "system/close_signals.h"

#include <windows.h>

namespace programmateur {

void CloseSignals::block() {}

// Windows has no hang-up to reload on: the sighup choice has nothing to act on.
CloseSignals::CloseSignals(SighupAction) {
    MessageWindow &window = MessageWindow::instance();
    // The session may end: the close sequence runs when it does.
    handlers_.push_back(window.addHandler(WM_QUERYENDSESSION, [](WPARAM, LPARAM) { return LRESULT{TRUE}; }));
    handlers_.push_back(window.addHandler(WM_ENDSESSION, [this](WPARAM ending, LPARAM) {
        if (ending)
            emit received(WM_ENDSESSION);
        return LRESULT{0};
    }));
    // Answered here, the request leaves the window itself in place.
    handlers_.push_back(window.addHandler(WM_CLOSE, [this](WPARAM, LPARAM) {
        emit received(WM_CLOSE);
        return LRESULT{0};
    }));
}

CloseSignals::~CloseSignals() = default;

} // namespace programmateur
