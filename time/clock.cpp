#include "time/clock.h"

#include <chrono>

namespace programmateur {

std::int64_t TSystemClock::WallMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const TClock &SystemClock() {
    static const TSystemClock clock;
    return clock;
}

} // namespace programmateur
