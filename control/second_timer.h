#pragma once

#include "control/clock.h"
#include "control/tick_timer.h"

#include <QTimer>

namespace programmateur {

// The scheduler's timer: fires once a second, just after each boundary of the wall-clock second, so
// that a switching time acts within milliseconds of its second.
// Like the toolkit's timer it is enabled from creation, enabling restarts it only on a change, and
// disabling takes effect at once, also for a tick that is due but not yet delivered.
class TSecondTimer final : public TTickTimer {
public:
    static constexpr int Interval = 1000;

    explicit TSecondTimer(const TClock &clock);

    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override;

    // Milliseconds until the armed tick is due, or -1 while disabled.
    int RemainingMs() const { return timer_.remainingTime(); }

    // The delay from wallMs to the next second boundary. It counts from the whole millisecond the clock
    // reads, so the tick is never due before the boundary, and Qt delivers it 1 to 2 ms after it. A tick
    // that still read the old second would handle nothing and be re-armed for the boundary it missed.
    static int DelayToNextTick(std::int64_t wallMs);

private:
    void Arm();
    void Fire();

    const TClock &clock_;
    QTimer timer_;
    bool enabled_ = false;
};

} // namespace programmateur
