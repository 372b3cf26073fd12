#pragma once

#include "time/clock.h"
#include "time/switching_timer.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace programmateur {

class BoundaryWake;

// The program's switching timer: ticks just after each boundary of the wall-clock second, so that a
// switching time acts as soon as its second begins. Its wake (what wakes it at each boundary) runs whatever
// the run state: secondBegan comes at every boundary, and timeout follows while the timer is enabled.
//
// It is enabled from creation. Enabling aims the wake at the next boundary from then, only on a change;
// disabling takes effect at once, also for a tick that is due but not yet delivered.
//
// Threads: used on the thread it lives on, to which the model may move it (the switching thread). It
// never fails: where no kernel timer can be had it runs on the Qt wake.
class SecondTimer final : public SwitchingTimer {
    Q_OBJECT

public:
    static constexpr int Interval = 1000;

    // What wakes the timer.
    enum class WakeKind {
        // A kernel timer on the system's wall clock: a timerfd on Linux, which also reports a setting of
        // the clock at once (the timer then ticks and aims at the next boundary of the new clock); on
        // Windows a waitable timer and the system's notice of a setting, to the same effect. Where there is
        // none to be had, the Qt wake.
        Kernel,
        // A Qt timer aimed at the boundary by the given clock, in whole milliseconds: the tick comes
        // after the boundary, never before it, and a setting of the clock shows at the next tick.
        Qt,
    };

    // The kernel wake follows the system's wall clock, the one systemClock() reads; the Qt wake aims by
    // clock. A period other than a second is for tests.
    explicit SecondTimer(const Clock &clock, WakeKind wake = WakeKind::Kernel,
                         std::chrono::milliseconds period = std::chrono::milliseconds(Interval));
    // Runs on the given wake of the given kind, for tests that hand the wake notices of their own.
    SecondTimer(std::unique_ptr<BoundaryWake> wake, WakeKind kind);
    ~SecondTimer() override;

    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override;

    WakeKind wake() const { return kind_; }

    // Milliseconds from wallMs to the next boundary of the period. It counts from the whole millisecond
    // the clock reads, so a tick aimed this way is never due before the boundary.
    static int delayToNextTick(std::int64_t wallMs, int periodMs = Interval);

private:
    void fire();

    // Also a child, so that it moves with the timer to another thread; the pointer deletes it first.
    std::unique_ptr<BoundaryWake> wake_;
    WakeKind kind_;
    bool enabled_ = true;
};

} // namespace programmateur
