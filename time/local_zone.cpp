#include "time/local_zone.h"

namespace programmateur {

TimeOfDay LocalZone::localTimeOfDay(std::int64_t utcSecond) const {
    const std::tm local = localCalendarTime(static_cast<std::time_t>(utcSecond));
    // A leap second (tm_sec 60) is shown as the last second of its minute.
    return {local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec};
}

} // namespace programmateur
