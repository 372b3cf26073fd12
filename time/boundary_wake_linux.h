#pragma once

#include "system/unique_fd.h"
#include "time/boundary_wake.h"

#include <QSocketNotifier>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace programmateur {

// The kernel wake on Linux: a timerfd on CLOCK_REALTIME, armed for each absolute boundary and watched by
// the event loop of its thread. A setting of the clock is a shot too (TFD_TIMER_CANCEL_ON_SET).
class KernelBoundaryWake final : public BoundaryWake {
    Q_OBJECT

public:
    // Null when the kernel gives no such timer (none left, or none at all).
    static std::unique_ptr<KernelBoundaryWake> make(std::chrono::milliseconds period);

    KernelBoundaryWake(UniqueFd fd, std::chrono::milliseconds period);

    void arm() override;
    // Stops the shots until the next arm(); a shot that is due but not yet read is dropped.
    void disarm();

    // The reaction to what a read of the timer gave: a count of expirations, or ECANCELED when the clock
    // was set, is a shot; nothing to read (EAGAIN: disarmed or aimed again since the event loop saw the
    // timer ready) is none.
    void notice(ssize_t readResult, int error);

private:
    std::int64_t modulo(std::int64_t ns) const;
    void set(std::int64_t ns, int flags);
    void read();

    // Closed after the notifier that watches it is gone.
    const UniqueFd fd_;
    const std::int64_t periodNs_;
    std::optional<QSocketNotifier> notifier_;
};

} // namespace programmateur
