/*
 * Reads wall time and elapsed time, both in whole milliseconds, and hands out one shared clock
 * object. On Linux both readings go through one POSIX helper; elsewhere they come from
 * std::chrono.
 */
#include "control/clock.h"

#include <chrono>
#include <ctime>

namespace programmateur {

namespace {

#ifdef __linux__
std::int64_t ReadMs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    // Part milliseconds are dropped: 2 s and 999,999 ns give 2000.
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}
#endif

} // namespace

std::int64_t TSystemClock::WallMs() const {
#ifdef __linux__
    return ReadMs(CLOCK_REALTIME);
#else
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
#endif
}

std::int64_t TSystemClock::ElapsedMs() const {
#ifdef __linux__
    // CLOCK_BOOTTIME goes on counting while the machine sleeps, unlike CLOCK_MONOTONIC.
    return ReadMs(CLOCK_BOOTTIME);
#else
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
#endif
}

const TClock &SystemClock() {
    // Built on the first call and shared by every later one.
    static const TSystemClock clock;
    return clock;
}

} // namespace programmateur
