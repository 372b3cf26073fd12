#include "time/time_text.h"

namespace programmateur {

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
