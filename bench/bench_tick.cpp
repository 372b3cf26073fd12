// The scheduler's walk of the table for one second, found through the index by time text: the cost must
// not grow with the table, whether nothing matches or the last row does.
#include "bench/schedule_of.h"
#include "bench/still_parts.h"
#include "control/schedule.h"
#include "control/scheduler.h"
#include "relay/relay_link.h"

#include <benchmark/benchmark.h>

using namespace programmateur;

namespace {

void tickWalk(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    // Every row has a start and an end, none of them the time handled but, with a second argument of 1,
    // the last row's start.
    ScheduleTable table = scheduleOf(rows, "07:00:00", "07:30:00");
    NullLink link;
    FixedClock clock;
    const LocalZone zone;
    Schedule schedule(table, zone);
    schedule.setLocaleItems({true, ':'});
    Scheduler scheduler(schedule, link, clock);
    const std::int64_t second = 8 * 3600 + 5 * 60 + 9;
    if (state.range(1))
        table.setCell(0, rows, schedule.timeTextOf(second));
    for ([[maybe_unused]] auto _ : state)
        scheduler.walkSecond(second);
}

} // namespace

BENCHMARK(tickWalk)
    ->ArgsProduct({{10, 10'000, 1'000'000}, {0, 1}})
    ->ArgNames({"rows", "last row matches"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
