#include "time/boundary_wake_linux.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include <sys/timerfd.h>
#include <unistd.h>

namespace programmateur {

namespace {

std::int64_t wallNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

} // namespace

std::unique_ptr<KernelBoundaryWake> KernelBoundaryWake::make(std::chrono::milliseconds period) {
    UniqueFd fd(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!fd.valid())
        return nullptr;
    return std::make_unique<KernelBoundaryWake>(std::move(fd), period);
}

KernelBoundaryWake::KernelBoundaryWake(UniqueFd fd, std::chrono::milliseconds period)
    : fd_(std::move(fd)), periodNs_(std::chrono::nanoseconds(period).count()) {
    // A child, so that it moves with the wake to another thread.
    notifier_.emplace(fd_.get(), QSocketNotifier::Read, this);
    connect(&*notifier_, &QSocketNotifier::activated, this, &KernelBoundaryWake::read);
}

void KernelBoundaryWake::arm() {
    // The clock may be set between reading it and arming; then the boundary is checked again on the new
    // clock, since the kernel reports only settings after the arming.
    std::int64_t boundary = 0;
    do {
        const std::int64_t now = wallNs();
        boundary = now - modulo(now) + periodNs_;
        set(boundary, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET);
    } while (wallNs() < boundary - periodNs_);
}

// Disarming also clears an expiry or a clock setting that the loop has not read yet.
void KernelBoundaryWake::disarm() {
    set(0, 0);
}

std::int64_t KernelBoundaryWake::modulo(std::int64_t ns) const {
    return ((ns % periodNs_) + periodNs_) % periodNs_;
}

void KernelBoundaryWake::set(std::int64_t ns, int flags) {
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    expiry.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    timerfd_settime(fd_.get(), flags, &expiry, nullptr);
}

void KernelBoundaryWake::read() {
    std::uint64_t expirations = 0;
    const ssize_t result = ::read(fd_.get(), &expirations, sizeof expirations);
    notice(result, result < 0 ? errno : 0);
}

void KernelBoundaryWake::notice(ssize_t readResult, int error) {
    if (readResult == sizeof(std::uint64_t) || (readResult < 0 && error == ECANCELED))
        emit shot();
}

std::unique_ptr<BoundaryWake> makeKernelBoundaryWake(std::chrono::milliseconds period) {
    return KernelBoundaryWake::make(period);
}

} // namespace programmateur
