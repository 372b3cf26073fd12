/*
 * Relays a precise one-second QTimer as its own timeout signal; the enabled state is read from the
 * timer, not stored apart.
 */
#include "ui/clock_timer.h"

namespace programmateur {

ClockTimer::ClockTimer() {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ClockTimer::timeout);
    timer_.start(1000);
}

void ClockTimer::setEnabled(bool enabled) {
    if (enabled == timer_.isActive())
        return;
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}

} // namespace programmateur
