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

// How the clock writes the time of day that a cell reads as: the time text of that time. The cell is read
// leniently: blanks around (ASCII white space, no-break spaces), then hours, one separator character (any
// UTF-8 character but a digit), minutes, the same separator and seconds, each field one or two digits, with
// hours up to 23 and minutes and seconds up to 59. None for a cell that is no time of day. It tells why a
// cell that is not byte for byte a time text never acts.
std::optional<std::string> timeTextOfCell(std::string_view cell, const LocaleItems &locale);

} // namespace programmateur
