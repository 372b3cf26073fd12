/*
 * Supplies wall time from std::chrono and one shared clock instance.
 */
#include "time/clock.h"

#include <chrono>

namespace programmateur {

std::int64_t SystemClock::wallMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const Clock &systemClock() {
    // Built once, on the first call, even when threads race.
    static const SystemClock clock;
    return clock;
}

} // namespace programmateur
