#include "time/second_timer.h"

#include "time/second_timer_alarm.h"

namespace programmateur {

TSecondTimer::TSecondTimer(const TClock &clock, TWake wake, std::chrono::milliseconds period) : wake_(wake) {
    if (wake == TWake::Kernel)
        alarm_ = MakeKernelSecondAlarm(period);
    if (!alarm_) {
        wake_ = TWake::Qt;
        alarm_ = MakeQtSecondAlarm(clock, period);
    }
    alarm_->OnShot = [this] { Fire(); };
    SetEnabled(true);
}

TSecondTimer::~TSecondTimer() = default;

int TSecondTimer::DelayToNextTick(std::int64_t wallMs, int periodMs) {
    const auto intoPeriod = static_cast<int>(wallMs - FloorDiv(wallMs, periodMs) * periodMs);
    return periodMs - intoPeriod;
}

void TSecondTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled)
        alarm_->Arm();
    else
        alarm_->Disarm();
}

void TSecondTimer::Fire() {
    if (!enabled_)
        return;
    // Armed before the handler runs, so a slow handler does not push later ticks off the boundary.
    alarm_->Arm();
    if (OnTimer)
        OnTimer();
}

} // namespace programmateur
