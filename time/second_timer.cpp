#include "time/second_timer.h"

#include "time/boundary_wake.h"

namespace programmateur {

namespace {

std::unique_ptr<TBoundaryWake> MakeWake(const TClock &clock, TSecondTimer::TWake &kind,
                                        std::chrono::milliseconds period) {
    if (kind == TSecondTimer::TWake::Kernel) {
        if (std::unique_ptr<TBoundaryWake> wake = MakeKernelBoundaryWake(period))
            return wake;
        kind = TSecondTimer::TWake::Qt;
    }
    return MakeQtBoundaryWake(clock, period);
}

} // namespace

TSecondTimer::TSecondTimer(const TClock &clock, TWake wake, std::chrono::milliseconds period) : kind_(wake) {
    wake_ = MakeWake(clock, kind_, period);
    wake_->setParent(this);
    connect(wake_.get(), &TBoundaryWake::Shot, this, &TSecondTimer::Fire);
    wake_->Arm();
}

TSecondTimer::TSecondTimer(std::unique_ptr<TBoundaryWake> wake, TWake kind)
    : wake_(std::move(wake)), kind_(kind) {
    wake_->setParent(this);
    connect(wake_.get(), &TBoundaryWake::Shot, this, &TSecondTimer::Fire);
    wake_->Arm();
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
    // Aimed at the next boundary from now: a tick of a boundary already passed is dropped.
    if (enabled)
        wake_->Arm();
}

void TSecondTimer::Fire() {
    // Aimed again before anything runs, so that a slow handler does not push later ticks off the boundary.
    wake_->Arm();
    emit SecondBegan();
    if (enabled_)
        emit OnTimer();
}

} // namespace programmateur
