#pragma once

#include <QObject>

namespace programmateur {

// The scheduler timer T1 as the run control drives it: Start enables it and Stop disables it, and tests
// stand in a timer of their own that ticks when told to. Setting Enabled acts only on a change, enabling
// restarts the timer, and disabling takes effect at once, also for a tick that is due but not yet
// delivered.
class TSchedulerTimer : public QObject {
    Q_OBJECT

public:
    virtual bool Enabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;

signals:
    // A tick, only while enabled.
    void OnTimer();
};

} // namespace programmateur
