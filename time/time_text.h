#pragma once

#include "time/local_zone.h"
#include "time/locale_items.h"

#include <optional>
#include <string>
#include <string_view>

namespace programmateur {

// The time text: 24-hour hours (two digits only with the leading-zero flag), separator, two-digit
// minutes, separator, two-digit seconds. Seven or eight ASCII bytes; never an AM/PM designator.
std::string TimeToStr(const TTimeOfDay &time, const TLocaleItems &locale);

// The second of the day (0 to 86399) whose time text is text, byte for byte; none for a text that no
// second has.
std::optional<int> SecondOfDayOfTimeText(std::string_view text, const TLocaleItems &locale);

} // namespace programmateur
