#include "control/second_timer_alarm.h"

namespace programmateur {

// Systems without a kernel timer on the wall clock: the second timer wakes by Qt.
std::unique_ptr<TSecondAlarm> MakeKernelSecondAlarm(std::chrono::milliseconds) {
    return nullptr;
}

} // namespace programmateur
