/*
 * Turns a locale's time conventions into an hour-leading-zero flag and a one-character separator.
 * localeItemsOf passes the long time format to localeItemsFromTimeFormat, which counts the hour
 * letters, collects the literal text after them and lets reduceTimeSeparator cut that to one char.
 * hourLeadingZeroOfItem serves callers that hold the flag as number text instead. Nothing here
 * keeps state, and input that can't be used gives a colon or a clear flag.
 */
#include "time/locale_items.h"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace programmateur {

namespace {

// These are the same blanks that mapSeparator turns into a plain space, so the two lists must
// change together.
bool isBlank(char32_t c) {
    constexpr std::array<char32_t, 6> blanks{0x0020, 0x00A0, 0x2002, 0x2003, 0x2009, 0x202F};
    return std::find(blanks.begin(), blanks.end(), c) != blanks.end();
}

char mapSeparator(char32_t c) {
    if (c <= 0x7F)
        return static_cast<char>(c);
    switch (c) {
    case 0x00A0:
    case 0x2002:
    case 0x2003:
    case 0x2009:
    case 0x202F:
        return ' ';
    case 0x00B7:
        return '.';
    case 0x2014:
        return '-';
    case 0x066B:
        return ',';
    case 0x02D9:
    case 0x066C:
    case 0x2396:
        return '\'';
    default:
        return ':';
    }
}

bool isFieldLetter(QChar c) {
    // The letters that start a field in Qt's time formats; anything else outside quotes is literal.
    return QStringLiteral("hHmsztaAp").contains(c);
}

} // namespace

char reduceTimeSeparator(const std::optional<std::u32string> &item) {
    if (!item || item->empty() || item->size() > 3)
        return ':';
    if (item->size() == 1)
        return mapSeparator(item->front());
    // With two or three characters the first non-blank one wins, so " : " gives ':'; if all are
    // blank, the last one gives a space.
    const auto firstNonBlank = std::find_if_not(item->begin(), item->end(), isBlank);
    return mapSeparator(firstNonBlank != item->end() ? *firstNonBlank : item->back());
}

bool hourLeadingZeroOfItem(const std::optional<std::u32string> &item) {
    if (!item)
        return false;
    std::u32string_view digits(*item);
    const bool negative = !digits.empty() && digits.front() == U'-';
    if (!digits.empty() && (digits.front() == U'+' || negative))
        digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; }))
        return false;
    // A number outside the range of a 32-bit integer is no number either.
    const std::size_t first = digits.find_first_not_of(U'0');
    if (first == std::u32string_view::npos)
        return false;
    digits.remove_prefix(first);
    // With leading zeros gone, ten digits are the most a 32-bit value can have, and the sum below
    // can't overflow 64 bits.
    if (digits.size() > 10)
        return false;
    std::int64_t value = 0;
    for (const char32_t c : digits)
        value = value * 10 + (c - U'0');
    // The negative range reaches one further: "-2147483648" sets the flag, "2147483648" does not.
    return value <= (negative ? std::int64_t{2147483648} : std::int64_t{2147483647});
}

LocaleItems localeItemsFromTimeFormat(const QString &format) {
    LocaleItems items;
    qsizetype i = 0;
    bool quoted = false;
    // Find the hour field, outside quoted literal text.
    for (; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && (c == u'h' || c == u'H'))
            break;
    }
    // Without an hour field the defaults stand: no leading zero and a colon.
    if (i == format.size())
        return items;
    const QChar hourLetter = format[i];
    qsizetype letters = 0;
    while (i < format.size() && format[i] == hourLetter) {
        ++letters;
        ++i;
    }
    items.hourLeadingZero = letters >= 2;

    // The literal text after the hours, up to the next field; '' stands for one quote.
    std::u32string separator;
    quoted = false;
    for (; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') {
            if (i + 1 < format.size() && format[i + 1] == u'\'') {
                separator += U'\'';
                ++i;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (!quoted && isFieldLetter(c))
            break;
        // A surrogate pair is joined into one code point, so that it counts once towards the
        // three-character limit.
        if (c.isHighSurrogate() && i + 1 < format.size()) {
            separator += QChar::surrogateToUcs4(c, format[i + 1]);
            ++i;
        } else {
            separator += c.unicode();
        }
    }
    // "HH'h'mm" collects "h", which is kept as it is; "HH" alone collects nothing and gives the
    // colon.
    items.timeSeparator = reduceTimeSeparator(separator.empty() ? std::nullopt : std::optional(separator));
    return items;
}

LocaleItems localeItemsOf(const QLocale &locale) {
    return localeItemsFromTimeFormat(locale.timeFormat(QLocale::LongFormat));
}

} // namespace programmateur
