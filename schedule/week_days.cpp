/*
 * Turns the text of a row's days into a set of days and back. The reader walks the text once,
 * gathers the days of each part as bits, and gives up at the first part it cannot read, so no
 * partial set comes out. The writer walks the days in order and groups neighbours into runs. Both
 * count days from 1, with day n in bit n - 1.
 */
#include "schedule/week_days.h"

namespace programmateur {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The day number of c, or 0 when c is not a digit from 1 to 7.
int dayOf(char c) {
    return c >= '1' && c <= '7' ? c - '0' : 0;
}

} // namespace

std::optional<WeekDays> readWeekDays(std::string_view text) {
    unsigned bits = 0;
    std::size_t pos = 0;
    bool anyPart = false;
    while (true) {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
        if (pos == text.size())
            break;
        const int first = dayOf(text[pos]);
        if (first == 0)
            return std::nullopt;
        int last = first;
        ++pos;
        if (pos < text.size() && text[pos] == '-') {
            ++pos;
            // A missing or unreadable second day becomes 0, below any first day, so the test for a
            // reversed range refuses "1-" and "1-x" too.
            last = pos < text.size() ? dayOf(text[pos]) : 0;
            if (last < first)
                return std::nullopt;
            ++pos;
        }
        // A part ends at a blank or at the end of the text ("12", "1-52" and "1,2" do not).
        if (pos < text.size() && !isBlank(text[pos]))
            return std::nullopt;
        // "2-4" sets bits 1, 2 and 3, which is 0x0e.
        for (int day = first; day <= last; ++day)
            bits |= 1u << (day - 1);
        anyPart = true;
    }
    return anyPart ? WeekDays::fromBits(bits) : WeekDays::everyDay();
}

std::string weekDaysText(WeekDays days) {
    if (days.isEveryDay())
        return {};
    if (days.isEmpty())
        return "-";
    std::string text;
    int day = 1;
    while (day <= 7) {
        if (!days.contains(day)) {
            ++day;
            continue;
        }
        int last = day;
        // Needs no bound of its own: contains(8) is false, so a run ends at Sunday at the latest.
        while (days.contains(last + 1))
            ++last;
        const auto append = [&text](int d) {
            if (!text.empty())
                text += ' ';
            text += static_cast<char>('0' + d);
        };
        if (last - day >= 2) {
            append(day);
            text += '-';
            text += static_cast<char>('0' + last);
        } else {
            for (int d = day; d <= last; ++d)
                append(d);
        }
        day = last + 1;
    }
    return text;
}

} // namespace programmateur
