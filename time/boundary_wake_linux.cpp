#include "time/boundary_wake_linux.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include <sys/timerfd.h>
#include <unistd.h>

namespace programmateur {

namespace {

std::int64_t WallNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

} // namespace

std::unique_ptr<TKernelBoundaryWake> TKernelBoundaryWake::Make(std::chrono::milliseconds period) {
    TUniqueFd fd(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!fd.Valid())
        return nullptr;
    return std::make_unique<TKernelBoundaryWake>(std::move(fd), period);
}

TKernelBoundaryWake::TKernelBoundaryWake(TUniqueFd fd, std::chrono::milliseconds period)
    : fd_(std::move(fd)), periodNs_(std::chrono::nanoseconds(period).count()) {
    // A child, so that it moves with the wake to another thread.
    notifier_.emplace(fd_.Get(), QSocketNotifier::Read, this);
    connect(&*notifier_, &QSocketNotifier::activated, this, &TKernelBoundaryWake::Read);
}

void TKernelBoundaryWake::Arm() {
    // The clock may be set between reading it and arming; then the boundary is checked again on the new
    // clock, since the kernel reports only settings after the arming.
    std::int64_t boundary = 0;
    do {
        const std::int64_t now = WallNs();
        boundary = now - Modulo(now) + periodNs_;
        Set(boundary, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET);
    } while (WallNs() < boundary - periodNs_);
}

// Disarming also clears an expiry or a clock setting that the loop has not read yet.
void TKernelBoundaryWake::Disarm() {
    Set(0, 0);
}

std::int64_t TKernelBoundaryWake::Modulo(std::int64_t ns) const {
    return ((ns % periodNs_) + periodNs_) % periodNs_;
}

void TKernelBoundaryWake::Set(std::int64_t ns, int flags) {
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    expiry.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    timerfd_settime(fd_.Get(), flags, &expiry, nullptr);
}

void TKernelBoundaryWake::Read() {
    std::uint64_t expirations = 0;
    const ssize_t result = read(fd_.Get(), &expirations, sizeof expirations);
    Notice(result, result < 0 ? errno : 0);
}

void TKernelBoundaryWake::Notice(ssize_t readResult, int error) {
    if (readResult == sizeof(std::uint64_t) || (readResult < 0 && error == ECANCELED))
        emit Shot();
}

std::unique_ptr<TBoundaryWake> MakeKernelBoundaryWake(std::chrono::milliseconds period) {
    return TKernelBoundaryWake::Make(period);
}

} // namespace programmateur
