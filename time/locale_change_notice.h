#pragma once

#include <QObject>

#include <memory>

namespace programmateur {

// Tells, on the thread that creates it, that the user has changed the regional settings, so that the
// locale items are read again.
//
// On Windows the system broadcasts the change to the top-level windows (WM_SETTINGCHANGE for "intl"): the
// program's message window hears it, whatever windows the program shows; create this object on the main
// thread. Elsewhere the system gives no such notice, and nothing is emitted; the window follows Qt's
// locale change event there.
class LocaleChangeNotice : public QObject {
    Q_OBJECT

public:
    LocaleChangeNotice();
    ~LocaleChangeNotice() override;

signals:
    void changed();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace programmateur
