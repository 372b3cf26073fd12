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

// The system's time zone, followed while the program runs: converts UTC times to local times, and
// refresh() takes on a zone that changed, so that the next conversion applies the new rules. On Linux a
// change is one of the zone's file, of TZ or of TZDIR; the C library is made to load the zone again through
// an entry of the zone's own for TZ in the environment (naming the same zone), rewritten in place and never
// reallocated, and the destructor puts TZ back as it was.
//
// Threads: refresh() runs on one thread at a time (in the program, at each boundary of the second timer,
// on that timer's thread). Conversions may run on any thread; they wait while a refresh loads the zone.
// Code that converts without this object (localtime_r, Qt's local time) may see the zone half loaded for
// the moment of a reload.
class LocalZone {
public:
    // Notes the zone as it is now, which the first refresh() compares with, and has the C library look at
    // it.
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
