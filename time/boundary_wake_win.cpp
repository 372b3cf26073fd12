#include "time/boundary_wake.h"

#include <cstdint>
#include <thread>

#include <windows.h>

// Windows 10 1803 and later; mingw-w64's headers do not name it yet.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace programmateur {

namespace {

// The system clock in 100 ns units.
std::int64_t systemTime100ns() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_)
            CloseHandle(handle_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The kernel wake on Windows: a waitable timer aimed at each boundary of the system clock, high-resolution
// where the system has it. Its due time is relative, the only kind a high-resolution timer takes, so a
// setting of the wall clock shows when the shot lands. A thread of the wake's own waits on the timer and
// hands each signal to the wake's thread, whichever that is when it comes, as a queued call.
class WaitableBoundaryWake final : public BoundaryWake {
public:
    WaitableBoundaryWake(HANDLE timer, HANDLE stop, std::chrono::milliseconds period)
        : timer_(timer), stop_(stop), period_(static_cast<std::int64_t>(period.count()) * 10'000),
          waiter_([this] { wait(); }) {}
    ~WaitableBoundaryWake() override {
        SetEvent(stop_.get());
        waiter_.join();
    }
    WaitableBoundaryWake(const WaitableBoundaryWake &) = delete;
    WaitableBoundaryWake &operator=(const WaitableBoundaryWake &) = delete;

    void arm() override {
        const std::int64_t now = systemTime100ns();
        boundary_ = (now / period_ + 1) * period_;
        aimAt(now);
    }

private:
    void aimAt(std::int64_t now) {
        // Negative: a time relative to now.
        LARGE_INTEGER due{};
        due.QuadPart = -(boundary_ - now);
        SetWaitableTimer(timer_.get(), &due, 0, nullptr, nullptr, FALSE);
    }

    // The waiter thread: nothing of the wake's but the handles, which outlive it.
    void wait() {
        const HANDLE handles[] = {stop_.get(), timer_.get()};
        while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            QMetaObject::invokeMethod(this, &WaitableBoundaryWake::signalled, Qt::QueuedConnection);
    }

    void signalled() {
        // A shot of a boundary that arm() has since replaced, or one a little before the boundary by the
        // system clock, aims again at the boundary: a tick never reads the second before its own.
        const std::int64_t now = systemTime100ns();
        if (now < boundary_) {
            aimAt(now);
            return;
        }
        emit shot();
    }

    const Handle timer_;
    const Handle stop_;
    const std::int64_t period_;
    // Read and written on the wake's thread only.
    std::int64_t boundary_ = 0;
    std::thread waiter_;
};

} // namespace

std::unique_ptr<BoundaryWake> makeKernelBoundaryWake(std::chrono::milliseconds period) {
    HANDLE timer =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!timer)
        timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!timer || !stop) {
        if (timer)
            CloseHandle(timer);
        if (stop)
            CloseHandle(stop);
        return nullptr;
    }
    return std::make_unique<WaitableBoundaryWake>(timer, stop, period);
}

} // namespace programmateur
