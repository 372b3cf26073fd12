#pragma once

#include <QObject>

#include <memory>

namespace programmateur {

// Tells, on the thread that creates it, that the user has changed the regional settings, so that the
// locale items are read again.
//
// On Windows the system broadcasts the change to the top-level windows (WM_SETTINGCHANGE for "intl"): a
// hidden one of this object's hears it, whatever windows the program shows. Elsewhere the system gives no
// such notice, and nothing is emitted; the window follows Qt's locale change event there.
class TLocaleNotice : public QObject {
    Q_OBJECT

public:
    TLocaleNotice();
    ~TLocaleNotice() override;

signals:
    void Changed();

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

} // namespace programmateur
