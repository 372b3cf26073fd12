#pragma once

#include <QObject>
#include <QTimer>

namespace programmateur {

// The periodic timer that refreshes the window's clock field: ticks every 1000 ms from its creation, with
// no alignment to the seconds of the clock. Enabled from creation; setting it enabled acts only on a
// change, and enabling restarts the period; disabling takes effect at once, also for a tick that is due
// but not yet delivered. On the thread of the window.
class ClockTimer final : public QObject {
    Q_OBJECT

public:
    ClockTimer();

    bool enabled() const { return timer_.isActive(); }
    void setEnabled(bool enabled);

    int interval() const { return timer_.interval(); }

    // Milliseconds until the next tick, or -1 while disabled.
    int remainingMs() const { return timer_.remainingTime(); }

signals:
    void timeout();

private:
    QTimer timer_;
};

} // namespace programmateur
