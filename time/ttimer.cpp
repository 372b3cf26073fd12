/*
 * Wraps a precise one-second QTimer and passes its timeout on as OnTimer; the timer's active flag
 * is the enabled state.
 */
#include "time/ttimer.h"

namespace programmateur {

TTimer::TTimer() {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TTimer::OnTimer);
    timer_.start(1000);
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == timer_.isActive())
        return;
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}

} // namespace programmateur
