// The schedule of every relay with days for its rows. weekLook: the look back (the resume, a reload, the
// end of an until-next mode) and the look ahead (the status, the remote control's next switching) of a
// relay whose table has days, over a week, from a second whose switching lies six days away. Its cost must
// follow the table's distinct time texts (texts), not the seconds of a week nor its rows. eightRelays: the
// tick's walk of one second for 8 driven relays of 1,000,000 rows each, with days, where nothing matches or
// where the last row of every table does: the part of a switching's delay that the tables add, to set
// against the 0.3 ms by which the switching delay's p50 may exceed the limit's (bench/switching_latency).
#include "bench/schedule_of.h"
#include "bench/still_parts.h"
#include "control/schedule.h"
#include "control/scheduler.h"
#include "relay/relay_link.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

using namespace programmateur;

namespace {

std::string timeText(int second) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600 % 24, second / 60 % 60, second % 60);
    return text;
}

// A UTC second of June 2026: the 15th is a Monday.
std::int64_t june(int day, int second) {
    using namespace std::chrono;
    return sys_days{year{2026} / June / std::chrono::day{static_cast<unsigned>(day)}}
                   .time_since_epoch()
                   .count() *
               86400 +
           second;
}

// rows rows acting on Sundays, each starting at one of texts times spread over the day, with no end.
void fillSundays(ScheduleTable &table, int rows, int texts) {
    table = scheduleOf(rows, "", "");
    table.setColumnCount(3);
    for (int row = 1; row <= rows; ++row) {
        table.setCell(0, row, timeText((row - 1) % texts * (86400 / texts)));
        table.setCell(2, row, "7");
    }
}

void weekLook(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const int texts = static_cast<int>(state.range(1));
    ScheduleTable table;
    const LocalZone zone;
    Schedule schedule(table, zone);
    schedule.setLocaleItems({true, ':'});
    fillSundays(table, rows, texts);
    // From Saturday noon the last switching is last Sunday's; from Sunday's last second the next is the
    // next Sunday's first.
    const std::int64_t saturday = june(20, 12 * 3600), sunday = june(21, 86399);
    if (!schedule.lastSwitching(1, saturday) || !schedule.nextSwitching(1, sunday))
        state.SkipWithError("no switching found");
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(schedule.lastSwitching(1, saturday));
        benchmark::DoNotOptimize(schedule.nextSwitching(1, sunday));
    }
    state.SetLabel("one look back and one look ahead");
}

void eightRelays(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    static std::array<ScheduleTable, MaxRelays> tables;
    const LocalZone zone;
    // Every row from 07:00:00 to 07:30:00 on weekdays; with a second argument of 1, each table's last row
    // starts at the second walked, a Monday.
    const std::int64_t second = june(15, 8 * 3600 + 5 * 60 + 9);
    for (ScheduleTable &table : tables) {
        if (table.rowCount() != rows + 1) {
            table = scheduleOf(rows, "07:00:00", "07:30:00");
            table.setColumnCount(3);
            for (int row = 1; row <= rows; ++row)
                table.setCell(2, row, "1-5");
        }
        table.setCell(0, rows, state.range(1) ? "08:05:09" : "07:00:00");
    }
    Schedule schedule(tables, zone);
    schedule.setLocaleItems({true, ':'});
    for (int relay = 2; relay <= MaxRelays; ++relay)
        schedule.setDriven(relay, true);
    NullLink link;
    FixedClock clock;
    Scheduler scheduler(schedule, link, clock);
    for ([[maybe_unused]] auto _ : state)
        scheduler.walkSecond(second);
}

} // namespace

BENCHMARK(weekLook)
    ->Args({1, 1})
    ->Args({100, 100})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 100})
    ->Args({1'000'000, 86'400})
    ->ArgNames({"rows", "texts"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(eightRelays)
    ->ArgsProduct({{1'000'000}, {0, 1}})
    ->ArgNames({"rows", "last rows match"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
