#include "time/second_timer_alarm.h"

namespace programmateur {

// On Windows the second timer wakes by Qt, aimed at each boundary.
std::unique_ptr<TSecondAlarm> MakeKernelSecondAlarm(std::chrono::milliseconds) {
    return nullptr;
}

} // namespace programmateur
