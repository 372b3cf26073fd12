#include "time/time_text.h"

namespace programmateur {

namespace {

// ASCII white space, U+00A0 no-break space and U+202F narrow no-break space, in UTF-8.
constexpr std::string_view Blanks[] = {" ", "\t", "\n", "\v", "\f", "\r", "\xC2\xA0", "\xE2\x80\xAF"};

std::string_view withoutBlanksAround(std::string_view text) {
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const std::string_view blank : Blanks) {
            if (text.starts_with(blank)) {
                text.remove_prefix(blank.size());
                trimmed = true;
            }
            if (text.ends_with(blank)) {
                text.remove_suffix(blank.size());
                trimmed = true;
            }
        }
    }
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads one or two digits at the front of text into value and takes them off; false without a digit.
bool takeField(std::string_view &text, int &value) {
    std::size_t digits = 0;
    value = 0;
    while (digits < text.size() && digits < 2 && isDigit(text[digits]))
        value = value * 10 + (text[digits++] - '0');
    text.remove_prefix(digits);
    return digits > 0;
}

// The length of the UTF-8 character that text begins with: 1 for an ASCII byte and for a byte that begins
// no valid sequence.
std::size_t characterLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > text.size())
        return 1;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 1;
    return length;
}

} // namespace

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

std::optional<std::string> timeTextOfCell(std::string_view cell, const LocaleItems &locale) {
    std::string_view text = withoutBlanksAround(cell);
    TimeOfDay time;
    if (!takeField(text, time.hour) || text.empty() || isDigit(text[0]))
        return std::nullopt;
    const std::string_view separator = text.substr(0, characterLength(text));
    text.remove_prefix(separator.size());
    if (!takeField(text, time.minute) || !text.starts_with(separator))
        return std::nullopt;
    text.remove_prefix(separator.size());
    if (!takeField(text, time.second) || !text.empty())
        return std::nullopt;
    if (time.hour > 23 || time.minute > 59 || time.second > 59)
        return std::nullopt;
    return timeText(time, locale);
}

} // namespace programmateur
