#pragma once

#include "schedule/schedule_table.h"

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

} // namespace programmateur
