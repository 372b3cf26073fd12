#pragma once

#include <QObject>
#include <QTimer>

namespace programmateur {

// The periodic timer of the clock display T2: ticks every 1000 ms from its creation, with no alignment
// to the seconds of the clock. Enabled from creation; setting Enabled acts only on a change, and enabling
// restarts the period; disabling takes effect at once, also for a tick that is due but not yet delivered.
class TTimer final : public QObject {
    Q_OBJECT

public:
    TTimer();

    bool Enabled() const { return timer_.isActive(); }
    void SetEnabled(bool enabled);

    int Interval() const { return timer_.interval(); }

    // Milliseconds until the next tick, or -1 while disabled.
    int RemainingMs() const { return timer_.remainingTime(); }

signals:
    void OnTimer();

private:
    QTimer timer_;
};

} // namespace programmateur
