#include "time/boundary_wake.h"
#include "time/second_timer.h"

#include <QTimer>

namespace programmateur {

namespace {

// A single-shot precise Qt timer, started for the delay from the clock's reading to the next boundary.
// Qt rounds the delay to whole milliseconds and never delivers a timer early, so the shot comes 1 to
// 3 ms after the boundary. The delay runs on a clock that is never set, so a setting of the wall clock
// shows only when the shot lands.
class TQtBoundaryWake final : public TBoundaryWake {
public:
    TQtBoundaryWake(const TClock &clock, std::chrono::milliseconds period)
        : clock_(clock), periodMs_(static_cast<int>(period.count())), timer_(this) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &TBoundaryWake::Shot);
    }

    // Starting the timer again also drops a timeout that is due but not yet delivered.
    void Arm() override { timer_.start(TSecondTimer::DelayToNextTick(clock_.WallMs(), periodMs_)); }

private:
    const TClock &clock_;
    const int periodMs_;
    // A child, so that it moves with the wake to another thread.
    QTimer timer_;
};

} // namespace

std::unique_ptr<TBoundaryWake> MakeQtBoundaryWake(const TClock &clock, std::chrono::milliseconds period) {
    return std::make_unique<TQtBoundaryWake>(clock, period);
}

} // namespace programmateur
