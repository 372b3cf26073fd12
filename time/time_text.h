#pragma once

#include "time/locale_items.h"

#include <cstdint>
#include <string>

namespace programmateur {

struct TTimeOfDay {
    int Hour = 0; // 0 to 23
    int Minute = 0;
    int Second = 0;
};

// The local time of day of a UTC second, by the time zone and daylight-saving rules of the OS as the C
// library has loaded them; FollowLocalZone (control/local_zone.h) makes it load a changed zone again.
TTimeOfDay LocalTimeOfDay(std::int64_t utcSecond);

// The time text: 24-hour hours (two digits only with the leading-zero flag), separator, two-digit
// minutes, separator, two-digit seconds. Seven or eight ASCII bytes; never an AM/PM designator.
std::string TimeToStr(const TTimeOfDay &time, const TLocaleItems &locale);

} // namespace programmateur
