#include "control/second_timer.h"

namespace programmateur {

TSecondTimer::TSecondTimer(const TClock &clock) : clock_(clock) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Fire(); });
    SetEnabled(true);
}

int TSecondTimer::DelayToNextTick(std::int64_t wallMs) {
    const auto intoSecond = static_cast<int>(wallMs - FloorDiv(wallMs, 1000) * 1000);
    return 1000 - intoSecond;
}

void TSecondTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled)
        Arm();
    else
        timer_.stop();
}

void TSecondTimer::Arm() {
    timer_.start(DelayToNextTick(clock_.WallMs()));
}

void TSecondTimer::Fire() {
    if (!enabled_)
        return;
    // Armed before the handler runs, so a slow handler does not push later ticks off the boundary.
    Arm();
    if (OnTimer)
        OnTimer();
}

} // namespace programmateur
