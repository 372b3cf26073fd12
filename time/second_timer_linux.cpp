#include "time/second_timer_alarm.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>

#include <sys/timerfd.h>
#include <unistd.h>

namespace programmateur {

namespace {

std::int64_t WallNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A timerfd on CLOCK_REALTIME, armed for an absolute boundary and watched by the event loop. The kernel
// wakes the loop at the boundary itself, not at Qt's whole millisecond. With TFD_TIMER_CANCEL_ON_SET
// the kernel also wakes it when the clock is set: an absolute expiry would otherwise stay where it was
// on the old clock, and after a setting back by an hour fire an hour late.
class TKernelSecondAlarm final : public TSecondAlarm {
public:
    TKernelSecondAlarm(int fd, std::chrono::milliseconds period)
        : fd_(fd), periodNs_(std::chrono::nanoseconds(period).count()) {
        notifier_.emplace(fd_, QSocketNotifier::Read);
        QObject::connect(&*notifier_, &QSocketNotifier::activated, &*notifier_, [this] { Read(); });
    }

    ~TKernelSecondAlarm() override {
        notifier_.reset();
        close(fd_);
    }

    void Arm() override {
        // The clock may be set between reading it and arming; then the boundary is checked again on the
        // new clock, since the kernel reports only settings after the arming.
        std::int64_t boundary = 0;
        do {
            const std::int64_t now = WallNs();
            boundary = now - Modulo(now) + periodNs_;
            Set(boundary, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET);
        } while (WallNs() < boundary - periodNs_);
    }

    // Disarming also clears an expiry or a clock setting that the loop has not read yet.
    void Disarm() override { Set(0, 0); }

private:
    std::int64_t Modulo(std::int64_t ns) const { return ((ns % periodNs_) + periodNs_) % periodNs_; }

    void Set(std::int64_t ns, int flags) {
        itimerspec expiry{};
        expiry.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        expiry.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        timerfd_settime(fd_, flags, &expiry, nullptr);
    }

    void Read() {
        std::uint64_t expirations = 0;
        // ECANCELED: the clock was set. EAGAIN: disarmed or re-armed since the loop saw the fd ready.
        if (read(fd_, &expirations, sizeof expirations) == sizeof expirations || errno == ECANCELED) {
            if (OnShot)
                OnShot();
        }
    }

    const int fd_;
    const std::int64_t periodNs_;
    std::optional<QSocketNotifier> notifier_;
};

} // namespace

std::unique_ptr<TSecondAlarm> MakeKernelSecondAlarm(std::chrono::milliseconds period) {
    const int fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<TKernelSecondAlarm>(fd, period);
}

} // namespace programmateur
