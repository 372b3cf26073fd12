#pragma once

#include "time/tick_timer.h"

#include <QTimer>

namespace programmateur {

// A periodic timer with the toolkit's semantics: enabled from creation with a 1000 ms interval;
// setting Enabled acts only on a change, and enabling restarts the period; disabling takes effect at
// once, also for a tick that is due but not yet delivered.
class TTimer final : public TTickTimer {
public:
    TTimer();

    bool Enabled() const override { return timer_.isActive(); }
    void SetEnabled(bool enabled) override;

    int Interval() const { return timer_.interval(); }

    // Milliseconds until the next tick, or -1 while disabled.
    int RemainingMs() const { return timer_.remainingTime(); }

private:
    QTimer timer_;
};

} // namespace programmateur
