#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace programmateur {

// What the days of a holiday period do: act as one day of the week (ISO number, 1 Monday to 7 Sunday),
// or act as no day, every relay the program drives staying OFF. A plain value.
class HolidayRule {
public:
    // Acting as Sunday.
    constexpr HolidayRule() = default;
    static constexpr HolidayRule off() { return HolidayRule(0); }
    // isoDay must be 1-7.
    static constexpr HolidayRule actsAs(int isoDay) { return HolidayRule(isoDay); }

    constexpr bool isOff() const { return day_ == 0; }
    // The day the period acts as, 1-7; 0 when it is off.
    constexpr int day() const { return day_; }

    friend constexpr bool operator==(HolidayRule, HolidayRule) = default;

private:
    constexpr explicit HolidayRule(int day) : day_(day) {}
    int day_ = 7;
};

// The days from first to last, both included, and what they do.
struct HolidayPeriod {
    std::chrono::sys_days first;
    std::chrono::sys_days last;
    HolidayRule rule;

    friend bool operator==(const HolidayPeriod &, const HolidayPeriod &) = default;
};

// A line of the holiday file that cannot be read: its number, from 1 (blank and comment lines counted),
// and why, in words.
struct HolidayLineError {
    std::size_t line = 0;
    std::string reason;

    friend bool operator==(const HolidayLineError &, const HolidayLineError &) = default;
};

// What readHolidays makes of a file: the periods of its readable lines, in the file's order, and an error
// for each other line that is neither blank nor a comment.
struct HolidayFile {
    std::vector<HolidayPeriod> periods;
    std::vector<HolidayLineError> errors;
};

// Reads the bytes of the holiday file, one period a line: "FIRST,LAST" or "FIRST,LAST,RULE", each date
// written YYYY-MM-DD, RULE a day number 1-7 or "off" (no RULE: 7). Spaces and tabs around each field are
// dropped. Lines end with LF or CR LF; a UTF-8 byte order mark at the start is skipped; blank lines and
// lines whose first non-blank character is '#' are skipped. Every other line gives a period, in the
// order of the file, or an error that names it; the reasons are "expected FIRST,LAST or FIRST,LAST,RULE",
// "not a date: T", "no such date: T", "the last day is before the first" and "unknown rule: T".
// Pure: no failure but std::bad_alloc.
HolidayFile readHolidays(std::string_view bytes);

// The bytes of a holiday file that readHolidays reads back as periods: one line a period, ended by
// CR LF, the rule written only when it is not 7. Dates must have years 0 to 9999.
std::string holidayFileText(const std::vector<HolidayPeriod> &periods);

// The rule of the first period that holds day, or std::nullopt when none does. Periods may overlap: the
// one listed first wins.
std::optional<HolidayRule> holidayOn(const std::vector<HolidayPeriod> &periods, std::chrono::sys_days day);

} // namespace programmateur
