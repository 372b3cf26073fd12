#pragma once

#include <optional>
#include <string>

class QLocale;
class QString;

namespace programmateur {

// The two regional settings items that shape the time text.
struct LocaleItems {
    bool hourLeadingZero = false;
    char timeSeparator = ':';

    bool operator==(const LocaleItems &) const = default;
};

// Reduces the locale's time separator to the one ASCII character the time text uses.
// No item, an empty one or one of more than three characters gives a colon.
char reduceTimeSeparator(const std::optional<std::u32string> &item);

// The hour-leading-zero flag from the locale's item, read as a whole number: any number but 0 sets it; no
// item, or one that is not a whole number, leaves it clear.
bool hourLeadingZeroOfItem(const std::optional<std::u32string> &item);

// Reads both items from a long time format such as "HH:mm:ss": two hour letters mean a leading zero,
// and the literal text between the hours and the next field is the separator item.
LocaleItems localeItemsFromTimeFormat(const QString &longTimeFormat);

LocaleItems localeItemsOf(const QLocale &locale);

// The items of the user's regional settings: on Windows its two items of the user's locale, elsewhere
// as Qt's system locale reports them in its long time format.
LocaleItems readSystemLocaleItems();

} // namespace programmateur
