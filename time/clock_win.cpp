#include "time/clock.h"

#include <windows.h>

namespace programmateur {

std::int64_t SystemClock::elapsedMs() const {
    // The tick count goes on while the machine sleeps.
    return static_cast<std::int64_t>(GetTickCount64());
}

} // namespace programmateur
