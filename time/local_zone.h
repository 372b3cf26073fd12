#pragma once

#include <ctime>

namespace programmateur {

// Follows a change of the system's time zone while the program runs. The C library loads the zone once
// and keeps it: localtime_r never looks again, and tzset() does not look either while TZ is set and
// unchanged. Call it on the main thread before reading the local time, at each scheduler tick and each
// clock refresh. It looks at the file the zone comes from (the one TZ names, as ":path", a path or a
// name under TZDIR or /usr/share/zoneinfo, or /etc/localtime without TZ), and when that file was
// replaced, rewritten or relinked, or TZ or TZDIR changed, it makes the C library load the zone again, so
// that the next LocalTimeOfDay applies the new rules. The first call only notes the file.
// Returns true when it made the zone load again.
bool FollowLocalZone();

// The local date and time of t by the zone the C library has loaded.
std::tm LocalCalendarTime(std::time_t t);

} // namespace programmateur
