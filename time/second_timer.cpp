#include "time/second_timer.h"

#include "time/boundary_wake.h"

namespace programmateur {

namespace {

std::unique_ptr<BoundaryWake> makeWake(const Clock &clock, SecondTimer::WakeKind &kind,
                                       std::chrono::milliseconds period) {
    if (kind == SecondTimer::WakeKind::Kernel) {
        if (std::unique_ptr<BoundaryWake> wake = makeKernelBoundaryWake(period))
            return wake;
        kind = SecondTimer::WakeKind::Qt;
    }
    return makeQtBoundaryWake(clock, period);
}

} // namespace

SecondTimer::SecondTimer(const Clock &clock, WakeKind wake, std::chrono::milliseconds period) : kind_(wake) {
    wake_ = makeWake(clock, kind_, period);
    wake_->setParent(this);
    connect(wake_.get(), &BoundaryWake::shot, this, &SecondTimer::fire);
    wake_->arm();
}

SecondTimer::SecondTimer(std::unique_ptr<BoundaryWake> wake, WakeKind kind)
    : wake_(std::move(wake)), kind_(kind) {
    wake_->setParent(this);
    connect(wake_.get(), &BoundaryWake::shot, this, &SecondTimer::fire);
    wake_->arm();
}

SecondTimer::~SecondTimer() = default;

int SecondTimer::delayToNextTick(std::int64_t wallMs, int periodMs) {
    const auto intoPeriod = static_cast<int>(wallMs - floorDiv(wallMs, periodMs) * periodMs);
    return periodMs - intoPeriod;
}

void SecondTimer::setEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    // Aimed at the next boundary from now: a tick of a boundary already passed is dropped.
    if (enabled)
        wake_->arm();
}

void SecondTimer::fire() {
    // Aimed again before anything runs, so that a slow handler does not push later ticks off the boundary.
    wake_->arm();
    emit secondBegan();
    if (enabled_)
        emit timeout();
}

} // namespace programmateur
