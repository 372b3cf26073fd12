#include "time/time_text.h"

#include "time/local_zone.h"

namespace programmateur {

TTimeOfDay LocalTimeOfDay(std::int64_t utcSecond) {
    const std::tm local = LocalCalendarTime(static_cast<std::time_t>(utcSecond));
    // A leap second (tm_sec 60) is shown as the last second of its minute.
    return {local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec};
}

std::string TimeToStr(const TTimeOfDay &time, const TLocaleItems &locale) {
    auto twoDigits = [](std::string &out, int value) {
        out += static_cast<char>('0' + value / 10);
        out += static_cast<char>('0' + value % 10);
    };
    std::string text;
    text.reserve(8);
    if (locale.HourLeadingZero || time.Hour >= 10)
        twoDigits(text, time.Hour);
    else
        text += static_cast<char>('0' + time.Hour);
    text += locale.TimeSeparator;
    twoDigits(text, time.Minute);
    text += locale.TimeSeparator;
    twoDigits(text, time.Second);
    return text;
}

} // namespace programmateur
