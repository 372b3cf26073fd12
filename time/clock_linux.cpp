#include "time/clock.h"

#include <ctime>

namespace programmateur {

std::int64_t SystemClock::elapsedMs() const {
    // CLOCK_BOOTTIME goes on counting while the machine sleeps, unlike CLOCK_MONOTONIC.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

} // namespace programmateur
