#pragma once

#include "relay/relay_link.h"
#include "schedule/schedule_table.h"
#include "time/clock.h"

#include <cstdint>
#include <string_view>

namespace programmateur {

// A table with its headers and the given number of data rows, each holding the same start and end time.
inline ScheduleTable scheduleOf(int dataRows, std::string_view start, std::string_view end) {
    ScheduleTable table;
    table.setRowCount(dataRows + 1);
    table.writeHeaders();
    for (int r = 1; r <= dataRows; ++r) {
        table.setCell(0, r, start);
        table.setCell(1, r, end);
    }
    return table;
}

// A board that takes every frame at once, and a clock that stands still: the scheduler's own cost alone.
class NullLink final : public RelayLink {
public:
    int writeFrame(std::string_view data) override { return static_cast<int>(data.size()); }
};

class FixedClock final : public Clock {
public:
    std::int64_t wallMs() const override { return 0; }
    std::int64_t elapsedMs() const override { return 0; }
};

} // namespace programmateur
