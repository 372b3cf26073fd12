#pragma once

#include "time/local_zone.h"
#include "time/locale_items.h"

#include <optional>
#include <string>
#include <string_view>

namespace programmateur {

// The time text: 24-hour hours (two digits only with the leading-zero flag), separator, two-digit
// minutes, separator, two-digit seconds. Seven or eight ASCII bytes; never an AM/PM designator.
std::string timeText(const TimeOfDay &time, const LocaleItems &locale);

// The second of the day (0 to 86399) whose time text is text, byte for byte; none for a text that no
// second has.
std::optional<int> secondOfDayOfTimeText(std::string_view text, const LocaleItems &locale);

} // namespace programmateur
