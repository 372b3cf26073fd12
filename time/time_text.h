#pragma once

#include "time/local_zone.h"
#include "time/locale_items.h"

#include <string>

namespace programmateur {

// The time text: 24-hour hours (two digits only with the leading-zero flag), separator, two-digit
// minutes, separator, two-digit seconds. Seven or eight ASCII bytes; never an AM/PM designator.
std::string TimeToStr(const TTimeOfDay &time, const TLocaleItems &locale);

} // namespace programmateur
