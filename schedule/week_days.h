#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace programmateur {

// A set of days of the week, by ISO weekday number: 1 is Monday, 7 Sunday. Held as 7 bits, Monday in
// bit 0. A plain value: no threads to mind, no failures.
class WeekDays {
public:
    constexpr WeekDays() = default;

    static constexpr WeekDays none() { return WeekDays(); }
    static constexpr WeekDays everyDay() { return fromBits(AllBits); }
    // The days whose bits are set, Monday in bit 0; bits above the seventh are dropped.
    static constexpr WeekDays fromBits(unsigned bits) {
        WeekDays days;
        days.bits_ = static_cast<std::uint8_t>(bits & AllBits);
        return days;
    }

    constexpr unsigned bits() const { return bits_; }
    constexpr bool isEmpty() const { return bits_ == 0; }
    constexpr bool isEveryDay() const { return bits_ == AllBits; }
    // Whether the set holds isoDay; false for a number outside 1-7.
    constexpr bool contains(int isoDay) const {
        return isoDay >= 1 && isoDay <= 7 && (bits_ >> (isoDay - 1)) & 1u;
    }
    // The set with isoDay added; a number outside 1-7 adds nothing.
    constexpr WeekDays with(int isoDay) const {
        return isoDay >= 1 && isoDay <= 7 ? fromBits(bits_ | 1u << (isoDay - 1)) : *this;
    }

    friend constexpr bool operator==(WeekDays, WeekDays) = default;

private:
    static constexpr unsigned AllBits = 0x7f;
    std::uint8_t bits_ = 0;
};

// Reads the days of a row: empty text (or blanks alone) means every day; otherwise parts separated by
// one or more blanks, each a day number 1-7 or a range "a-b" of two day numbers with a <= b, both days
// included. Blanks are spaces and tabs; they may also come before the first part and after the last.
// Days named twice, or ranges that overlap, are simply joined.
// Returns std::nullopt for text that cannot be read as days: any other character (a letter, a comma, a
// second digit as in "12", blanks around the "-"), a number outside 1-7, a reversed range such as
// "5-1", or a part that is empty or incomplete ("1--3", "1-", "-3").
std::optional<WeekDays> readWeekDays(std::string_view text);

// The canonical text of days, which readWeekDays reads back as the same set: every day is the empty
// text; otherwise, in order from Monday, each run of 3 or more consecutive days is written "a-b" and every
// other day alone, separated by single spaces ("1-5", "6 7", "1 3 5"). The empty set, which no readable
// text gives, is written "-": it cannot be read, so that a row given it still acts on no day.
std::string weekDaysText(WeekDays days);

} // namespace programmateur
