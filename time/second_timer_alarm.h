#pragma once

#include "time/clock.h"

#include <chrono>
#include <functional>
#include <memory>

namespace programmateur {

// What wakes the second timer: one shot at the next boundary of a period of the wall clock.
class TSecondAlarm {
public:
    virtual ~TSecondAlarm() = default;

    // Aims at the next boundary after now, in place of any shot armed or due.
    virtual void Arm() = 0;
    // Cancels the shot, also one that is due but not yet delivered.
    virtual void Disarm() = 0;

    // Runs when the armed boundary has come, or at once when the wall clock is set while armed.
    std::function<void()> OnShot;
};

// A Qt timer aimed by clock; portable.
std::unique_ptr<TSecondAlarm> MakeQtSecondAlarm(const TClock &clock, std::chrono::milliseconds period);

// A kernel timer on the system's wall clock that also reports a setting of the clock; null where the
// system gives none.
std::unique_ptr<TSecondAlarm> MakeKernelSecondAlarm(std::chrono::milliseconds period);

} // namespace programmateur
