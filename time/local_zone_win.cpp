#include "time/local_zone.h"

#include <ctime>

namespace programmateur {

// The C runtime of Windows keeps the zone it read first; a change is not followed there.
bool FollowLocalZone() {
    return false;
}

std::tm LocalCalendarTime(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

} // namespace programmateur
