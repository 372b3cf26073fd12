#pragma once

#include "schedule/schedule_table.h"

#include <string_view>

namespace programmateur {

// A table with its headers and the given number of data rows, each holding the same start and end time.
inline TScheduleTable ScheduleOf(int dataRows, std::string_view start, std::string_view end) {
    TScheduleTable table;
    table.SetRowCount(dataRows + 1);
    table.WriteHeaders();
    for (int r = 1; r <= dataRows; ++r) {
        table.SetCells(0, r, start);
        table.SetCells(1, r, end);
    }
    return table;
}

} // namespace programmateur
