/*
 * Turns the bytes of a holiday file into periods, periods back into text, and finds the rule for a
 * given day. Reading cuts the bytes into lines and passes each one that counts to readPeriod,
 * which splits it at the commas and has readDate check both dates. A failure travels back up as a
 * reason and is stored with its line number, so one bad line does not stop the others. Nothing is
 * kept between calls.
 */
#include "schedule/holidays.h"

#include <algorithm>

namespace programmateur {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only narrows the view: the result points into the caller's bytes and must not outlive them.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number written by the digits of text.
int numberOf(std::string_view text) {
    int n = 0;
    for (char c : text)
        n = n * 10 + (c - '0');
    return n;
}

// The day written YYYY-MM-DD, or the reason it is not one.
struct DateResult {
    // Has a meaning only while error is empty: a failure leaves the epoch, 1970-01-01, here.
    std::chrono::sys_days day;
    std::string error;
};

DateResult readDate(std::string_view text) {
    const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c == '-' || isDigit(c); });
    if (!shaped)
        return {{}, "not a date: " + std::string(text)};
    const std::chrono::year_month_day date{
        std::chrono::year(numberOf(text.substr(0, 4))),
        std::chrono::month(static_cast<unsigned>(numberOf(text.substr(5, 2)))),
        std::chrono::day(static_cast<unsigned>(numberOf(text.substr(8, 2))))};
    // Must come before the conversion below, which would quietly turn 2023-02-29 into 1 March.
    if (!date.ok())
        return {{}, "no such date: " + std::string(text)};
    return {std::chrono::sys_days(date), {}};
}

// The period of one line that is neither blank nor a comment, or the reason it is not one.
std::optional<HolidayPeriod> readPeriod(std::string_view line, std::string &error) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        // With no comma left, the count is far too large and substr stops at the end of the line.
        // A comma at the end of the line still gives one more, empty field.
        fields.push_back(trimmed(line.substr(start, comma - start)));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (fields.size() != 2 && fields.size() != 3) {
        error = "expected FIRST,LAST or FIRST,LAST,RULE";
        return std::nullopt;
    }
    const DateResult first = readDate(fields[0]);
    if (!first.error.empty()) {
        error = first.error;
        return std::nullopt;
    }
    const DateResult last = readDate(fields[1]);
    if (!last.error.empty()) {
        error = last.error;
        return std::nullopt;
    }
    // Equal dates pass: they make a period of one day.
    if (last.day < first.day) {
        error = "the last day is before the first";
        return std::nullopt;
    }
    // Starts as day 7, which is what a line of two fields keeps.
    HolidayRule rule;
    if (fields.size() == 3) {
        const std::string_view text = fields[2];
        if (text == "off") {
            rule = HolidayRule::off();
        } else if (text.size() == 1 && text[0] >= '1' && text[0] <= '7') {
            rule = HolidayRule::actsAs(text[0] - '0');
        } else {
            error = "unknown rule: " + std::string(text);
            return std::nullopt;
        }
    }
    return HolidayPeriod{first.day, last.day, rule};
}

// Fills the digits from the right over a row of zeros: 7 in two digits gives "07". Digits that do
// not fit are lost, 12024 in four giving "2024", hence the limit on years.
void appendNumber(std::string &out, int n, int digits) {
    std::string text(static_cast<std::size_t>(digits), '0');
    for (auto it = text.rbegin(); it != text.rend() && n > 0; ++it, n /= 10)
        *it = static_cast<char>('0' + n % 10);
    out += text;
}

void appendDate(std::string &out, std::chrono::sys_days day) {
    const std::chrono::year_month_day date(day);
    appendNumber(out, static_cast<int>(date.year()), 4);
    out += '-';
    appendNumber(out, static_cast<int>(static_cast<unsigned>(date.month())), 2);
    out += '-';
    appendNumber(out, static_cast<int>(static_cast<unsigned>(date.day())), 2);
}

} // namespace

HolidayFile readHolidays(std::string_view bytes) {
    constexpr std::string_view Bom = "\xEF\xBB\xBF";
    if (bytes.substr(0, Bom.size()) == Bom)
        bytes.remove_prefix(Bom.size());
    HolidayFile file;
    std::size_t lineNumber = 0;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        // Counted before any line is skipped, so that the numbers match the lines of the file.
        ++lineNumber;
        // Must come before trimming, which does not drop a CR: it would shield the blanks before
        // it.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        std::string error;
        if (std::optional<HolidayPeriod> period = readPeriod(line, error))
            file.periods.push_back(*period);
        else
            file.errors.push_back({lineNumber, std::move(error)});
    }
    return file;
}

std::string holidayFileText(const std::vector<HolidayPeriod> &periods) {
    std::string text;
    for (const HolidayPeriod &period : periods) {
        appendDate(text, period.first);
        text += ',';
        appendDate(text, period.last);
        // Day 7 is left out because readPeriod gives it to a line without a rule; day 3 adds ",3".
        if (period.rule.isOff())
            text += ",off";
        else if (period.rule.day() != 7)
            text += {',', static_cast<char>('0' + period.rule.day())};
        text += "\r\n";
    }
    return text;
}

std::optional<HolidayRule> holidayOn(const std::vector<HolidayPeriod> &periods, std::chrono::sys_days day) {
    for (const HolidayPeriod &period : periods)
        if (period.first <= day && day <= period.last)
            return period.rule;
    return std::nullopt;
}

} // namespace programmateur
