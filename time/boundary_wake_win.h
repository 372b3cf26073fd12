#pragma once

#include "time/boundary_wake.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace programmateur {

// The kernel wake on Windows: a waitable timer aimed at each boundary of the wall clock, high-resolution
// where the system has it, and the system's notice of a setting of the clock (WM_TIMECHANGE, which the
// program's message window hears on the main thread). Either is a shot: after a setting the timer ticks at
// once and aims at the next boundary of the new clock. The timer's due time is relative, the only kind a
// high-resolution timer takes; a shot that lands a period or more before its boundary, when the clock was
// set back with no notice, counts as a setting too.
//
// Threads: used on the thread it lives on, whichever that is when a shot comes; a thread of its own waits
// on the timer and the notice and hands each to that thread as a queued call. The notice is heard once the
// main thread's event loop runs. Failures: when the timer cannot be aimed, a Qt timer of the wake's thread
// takes the shot instead, so that the ticks go on.
class WaitableBoundaryWake final : public BoundaryWake {
    Q_OBJECT

public:
    // The wall clock in 100 ns units since 1601, as the system's file times count.
    using WallClock = std::function<std::int64_t()>;

    // Null when the system gives no waitable timer. The clock is the system's unless a test injects one.
    static std::unique_ptr<WaitableBoundaryWake> make(std::chrono::milliseconds period,
                                                      WallClock clock = systemWallClock());
    ~WaitableBoundaryWake() override;
    WaitableBoundaryWake(const WaitableBoundaryWake &) = delete;
    WaitableBoundaryWake &operator=(const WaitableBoundaryWake &) = delete;

    void arm() override;

    static WallClock systemWallClock();

private:
    // The timer, the stop and the notice's events (HANDLEs), owned from here on.
    WaitableBoundaryWake(void *timer, void *stop, void *clockSet, std::chrono::milliseconds period,
                         WallClock clock);

    void aimAt(std::int64_t now);
    void wait();
    void timerSignalled();
    void clockWasSet();

    void *const timer_;
    void *const stop_;
    void *const clockSet_;
    const std::int64_t period_;
    const WallClock clock_;
    // Read and written on the wake's thread only.
    std::int64_t boundary_ = 0;
    QTimer fallback_;
    std::thread waiter_;
};

} // namespace programmateur
