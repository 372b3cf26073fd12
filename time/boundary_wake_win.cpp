#include "time/boundary_wake_win.h"

#include "system/message_window_win.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>
#include <vector>

#include <windows.h>

// Windows 10 1803 and later; mingw-w64's headers do not name it yet.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace programmateur {

namespace {

// The events of the live wakes, each set when the system tells of a setting of the clock. Wakes come and
// go on any thread; the notice comes on the main thread, to the message window's handler.
class ClockSetEvents {
public:
    static ClockSetEvents &instance() {
        static ClockSetEvents events;
        return events;
    }

    void add(HANDLE event) {
        {
            const std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        listen();
    }

    void remove(HANDLE event) {
        const std::lock_guard lock(mutex_);
        std::erase(events_, event);
    }

private:
    void setAll() {
        const std::lock_guard lock(mutex_);
        for (HANDLE event : events_)
            SetEvent(event);
    }

    // The handler is added once, on the main thread: now when this is it, or else as soon as its event
    // loop runs. It stays until the process ends.
    void listen() {
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        const auto addHandler = [this] {
            static const MessageWindow::Registration registration =
                MessageWindow::instance().addHandler(WM_TIMECHANGE, [this](WPARAM, LPARAM) {
                    setAll();
                    return std::optional<std::intptr_t>(0);
                });
        };
        if (QThread::currentThread() == application->thread())
            addHandler();
        else
            QMetaObject::invokeMethod(application, addHandler, Qt::QueuedConnection);
    }

    std::mutex mutex_;
    std::vector<HANDLE> events_;
};

std::int64_t systemTime100ns() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
}

// Aims the timer at the given time from now (100 ns units); false when the system refuses.
bool setRelative(HANDLE timer, std::int64_t delay) {
    // Negative: a time relative to now.
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<std::int64_t>(delay, 1);
    return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
}

// A waitable timer that takes a due time: high-resolution where the system has one, else an ordinary one.
HANDLE createTimer() {
    if (HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                              TIMER_ALL_ACCESS)) {
        if (setRelative(timer, 1) && CancelWaitableTimer(timer))
            return timer;
        CloseHandle(timer);
    }
    return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

} // namespace

WaitableBoundaryWake::WallClock WaitableBoundaryWake::systemWallClock() {
    return systemTime100ns;
}

std::unique_ptr<WaitableBoundaryWake> WaitableBoundaryWake::make(std::chrono::milliseconds period,
                                                                 WallClock clock) {
    HANDLE timer = createTimer();
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE clockSet = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!timer || !stop || !clockSet) {
        for (HANDLE handle : {timer, stop, clockSet}) {
            if (handle)
                CloseHandle(handle);
        }
        return nullptr;
    }
    return std::unique_ptr<WaitableBoundaryWake>(
        new WaitableBoundaryWake(timer, stop, clockSet, period, std::move(clock)));
}

WaitableBoundaryWake::WaitableBoundaryWake(void *timer, void *stop, void *clockSet,
                                           std::chrono::milliseconds period, WallClock clock)
    : timer_(timer), stop_(stop), clockSet_(clockSet),
      period_(static_cast<std::int64_t>(period.count()) * 10'000), clock_(std::move(clock)), fallback_(this) {
    fallback_.setSingleShot(true);
    fallback_.setTimerType(Qt::PreciseTimer);
    connect(&fallback_, &QTimer::timeout, this, &WaitableBoundaryWake::timerSignalled);
    ClockSetEvents::instance().add(clockSet_);
    waiter_ = std::thread([this] { wait(); });
}

WaitableBoundaryWake::~WaitableBoundaryWake() {
    ClockSetEvents::instance().remove(clockSet_);
    SetEvent(stop_);
    waiter_.join();
    for (HANDLE handle : {timer_, stop_, clockSet_})
        CloseHandle(handle);
}

void WaitableBoundaryWake::arm() {
    const std::int64_t now = clock_();
    boundary_ = now - ((now % period_) + period_) % period_ + period_;
    aimAt(now);
}

void WaitableBoundaryWake::aimAt(std::int64_t now) {
    const std::int64_t delay = boundary_ - now;
    if (setRelative(timer_, delay)) {
        fallback_.stop();
        return;
    }
    // Whole milliseconds rounded up: never before the boundary.
    fallback_.start(static_cast<int>(std::min<std::int64_t>((delay + 9'999) / 10'000, INT_MAX)));
}

// The waiter thread: nothing of the wake's but the handles, which outlive it.
void WaitableBoundaryWake::wait() {
    const HANDLE handles[] = {stop_, timer_, clockSet_};
    for (;;) {
        const DWORD which = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0 + 1)
            QMetaObject::invokeMethod(this, &WaitableBoundaryWake::timerSignalled, Qt::QueuedConnection);
        else if (which == WAIT_OBJECT_0 + 2)
            QMetaObject::invokeMethod(this, &WaitableBoundaryWake::clockWasSet, Qt::QueuedConnection);
        else
            return;
    }
}

void WaitableBoundaryWake::timerSignalled() {
    const std::int64_t now = clock_();
    // A period or more before the boundary: the clock went back since the timer was aimed.
    if (now < boundary_ - period_) {
        emit shot();
        return;
    }
    // A shot of a boundary that arm() has since replaced, or one a little before the boundary by the
    // system clock, aims again at the boundary: a tick never reads the second before its own.
    if (now < boundary_) {
        aimAt(now);
        return;
    }
    emit shot();
}

void WaitableBoundaryWake::clockWasSet() {
    emit shot();
}

std::unique_ptr<BoundaryWake> makeKernelBoundaryWake(std::chrono::milliseconds period) {
    return WaitableBoundaryWake::make(period);
}

} // namespace programmateur
