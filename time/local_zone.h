#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

namespace programmateur {

struct TimeOfDay {
    int hour = 0; // 0 to 23
    int minute = 0;
    int second = 0;
};

// The system's time zone, as the program converts times by it, followed while the program runs.
//
// The C library loads the zone once and keeps it: localtime_r never looks again, and tzset() does not
// look either while TZ is set and unchanged. Refresh looks at the file the zone comes from (the one TZ
// names, as ":path", a path or a name under TZDIR or /usr/share/zoneinfo, or /etc/localtime without TZ),
// and when that file was replaced, rewritten or relinked, or TZ or TZDIR changed, it makes the C library
// load the zone again, so that the next conversion applies the new rules.
//
// Threads: Refresh runs on one thread at a time; the program calls it once a second, at each boundary of
// the second timer, on that timer's thread. Conversions may run on any thread: a mutex makes them wait
// while a refresh loads the zone again, so that none sees it half loaded. Code that converts local times
// without this object (localtime_r, Qt's local time) is not held back, and may see the zone half loaded
// for the moment of a reload.
//
// The environment, which other threads may be reading: a refresh that sees no change leaves it alone.
// The first change puts an entry of the zone's own for TZ in it, in place of the one there (where TZ is
// unset, ":/etc/localtime", the same zone); later changes rewrite that entry's bytes, so that the
// environment is never reallocated under a thread that reads it. The destructor puts TZ back as it was.
class LocalZone {
public:
    // Notes the zone as it is now, which the first Refresh compares with, and has the C library look at it.
    LocalZone();
    ~LocalZone();
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

    // True when it made the zone load again. A refresh that runs out of memory changes nothing: the next
    // one sees the change again.
    bool refresh() noexcept;

    // The local date and time of t by the zone as last loaded.
    std::tm localCalendarTime(std::time_t t) const;
    // The local time of day of a UTC second; a leap second is the last second of its minute.
    TimeOfDay localTimeOfDay(std::int64_t utcSecond) const;

private:
    // What the platform follows.
    struct State;

    std::unique_ptr<State> state_;
    // Held while the zone loads again and while a time is converted.
    mutable std::mutex mutex_;
};

} // namespace programmateur
