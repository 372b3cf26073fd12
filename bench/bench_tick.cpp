// The scheduler's walk of the table for one second: goal 1,000,000 rows in at most 20 ms.
#include "bench/schedule_of.h"
#include "control/scheduler.h"
#include "relay/relay_link.h"

#include <benchmark/benchmark.h>

using namespace programmateur;

namespace {

class NullLink final : public TRelayLink {
public:
    int WriteData(std::string_view data) override { return static_cast<int>(data.size()); }
};

class FixedClock final : public TClock {
public:
    std::int64_t WallMs() const override { return 0; }
    std::int64_t ElapsedMs() const override { return 0; }
};

void TickWalk(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    // Every row has a start and an end, none of them the time handled.
    TScheduleTable table = ScheduleOf(rows, "07:00:00", "07:30:00");
    NullLink link;
    FixedClock clock;
    TScheduler scheduler(table, link, clock);
    const std::string now = "08:05:09";
    for (auto _ : state)
        scheduler.HandleTimeText(now);
    state.SetComplexityN(rows);
}

} // namespace

BENCHMARK(TickWalk)->Arg(10)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
