#include "time/time_text.h"

namespace programmateur {

std::string timeText(const TimeOfDay &time, const LocaleItems &locale) {
    auto twoDigits = [](std::string &out, int value) {
        out += static_cast<char>('0' + value / 10);
        out += static_cast<char>('0' + value % 10);
    };
    std::string text;
    text.reserve(8);
    if (locale.hourLeadingZero || time.hour >= 10)
        twoDigits(text, time.hour);
    else
        text += static_cast<char>('0' + time.hour);
    text += locale.timeSeparator;
    twoDigits(text, time.minute);
    text += locale.timeSeparator;
    twoDigits(text, time.second);
    return text;
}

std::optional<int> secondOfDayOfTimeText(std::string_view text, const LocaleItems &locale) {
    // The hours take what is left before the minutes and seconds, ":mm:ss".
    if (text.size() != 7 && text.size() != 8)
        return std::nullopt;
    int fields[3] = {0, 0, 0};
    const std::size_t hourDigits = text.size() - 6;
    std::size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        if (field > 0 && text[at++] != locale.timeSeparator)
            return std::nullopt;
        const std::size_t digits = field == 0 ? hourDigits : 2;
        for (std::size_t i = 0; i < digits; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9')
                return std::nullopt;
            fields[field] = fields[field] * 10 + (text[at] - '0');
        }
    }
    if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59)
        return std::nullopt;
    // The text must be the very one that second is written as: "8:00:00" is no time where hours have
    // two digits, nor "08:00:00" where they have one.
    const TimeOfDay time{fields[0], fields[1], fields[2]};
    if (timeText(time, locale) != text)
        return std::nullopt;
    return (time.hour * 60 + time.minute) * 60 + time.second;
}

} // namespace programmateur
