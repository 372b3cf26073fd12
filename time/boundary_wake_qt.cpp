#include "time/boundary_wake.h"
#include "time/second_timer.h"

#include <QTimer>

namespace programmateur {

namespace {

// A single-shot precise Qt timer, started for the delay from the clock's reading to the next boundary.
// Qt rounds the delay to whole milliseconds and never delivers a timer early, so the shot comes after the
// boundary, never before it. The delay runs on a clock that is never set, so a setting of the wall clock
// shows only when the shot lands.
class TimerBoundaryWake final : public BoundaryWake {
public:
    TimerBoundaryWake(const Clock &clock, std::chrono::milliseconds period)
        : clock_(clock), periodMs_(static_cast<int>(period.count())), timer_(this) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &BoundaryWake::shot);
    }

    // Starting the timer again also drops a timeout that is due but not yet delivered.
    void arm() override { timer_.start(SecondTimer::delayToNextTick(clock_.wallMs(), periodMs_)); }

private:
    const Clock &clock_;
    const int periodMs_;
    // A child, so that it moves with the wake to another thread.
    QTimer timer_;
};

} // namespace

std::unique_ptr<BoundaryWake> makeQtBoundaryWake(const Clock &clock, std::chrono::milliseconds period) {
    return std::make_unique<TimerBoundaryWake>(clock, period);
}

} // namespace programmateur
