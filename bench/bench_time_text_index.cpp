// The time text index over tables up to 1,000,000 rows: a query as the scheduler tick makes one every
// second, a cell edit as the user makes one at every key, a rebuild as after a load, and the memory the
// index takes (index_MiB: the heap it holds). Three tables (kind): 0, every row with the same start and
// end time; 1, every row with times of its own (a day of seconds, over and over); 2, every cell with an
// 8-byte text of its own, the most the index can hold. Compare the
// query with bench_tick's walk of the table. Goals: a query and an edit in microseconds, a rebuild
// linear in the rows.
#include "bench/schedule_of.h"
#include "control/time_text_index.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

using namespace programmateur;

namespace {

enum TableKind { SameTimes, OwnTimes, DistinctTexts };

std::string timeText(int second) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600 % 24, second / 60 % 60, second % 60);
    return text;
}

ScheduleTable tableOf(int rows, TableKind kind) {
    ScheduleTable table = scheduleOf(rows, "07:00:00", "07:30:00");
    for (int row = 1; row <= rows && kind != SameTimes; ++row) {
        if (kind == OwnTimes) {
            table.setCell(0, row, timeText(row % 86400));
            table.setCell(1, row, timeText(row % 86400 + 1800));
        } else {
            char text[16];
            std::snprintf(text, sizeof text, "s%07d", row);
            table.setCell(0, row, text);
            text[0] = 'e';
            table.setCell(1, row, text);
        }
    }
    return table;
}

// The heap in use, mapped blocks included: what a build adds to it, whatever memory it reuses.
double heapInUseMiB() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

void rebuild(benchmark::State &state) {
    const ScheduleTable table = tableOf(static_cast<int>(state.range(0)), TableKind(state.range(1)));
    double grownMiB = -1;
    for ([[maybe_unused]] auto _ : state) {
        const double before = heapInUseMiB();
        auto index = std::make_unique<TimeTextIndex>(table);
        benchmark::DoNotOptimize(index->firstStartRow());
        state.PauseTiming();
        if (grownMiB < 0)
            grownMiB = heapInUseMiB() - before;
        index.reset();
        state.ResumeTiming();
    }
    state.counters["index_MiB"] = grownMiB;
}

void query(benchmark::State &state) {
    const ScheduleTable table = tableOf(static_cast<int>(state.range(0)), TableKind(state.range(1)));
    const TimeTextIndex index(table);
    const std::string present = "07:00:00";
    const std::string absent = "23:59:59";
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(index.matches(present).size());
        benchmark::DoNotOptimize(index.matches(absent).size());
        benchmark::DoNotOptimize(index.firstStartRow());
    }
}

// Typing a time into the end cell of the middle row and deleting it again, one key at a time; the first
// start cell emptied and filled again.
void edit(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    ScheduleTable table = tableOf(rows, TableKind(state.range(1)));
    const TimeTextIndex index(table);
    const std::string typed = "08:05:09";
    std::vector<std::string> keys;
    for (std::size_t length = 0; length <= typed.size(); ++length)
        keys.push_back(typed.substr(0, length));
    for (std::size_t length = typed.size(); length-- > 0;)
        keys.push_back(typed.substr(0, length));
    const std::string firstStart = table.cell(0, 1);
    for ([[maybe_unused]] auto _ : state) {
        for (const std::string &text : keys)
            table.setCell(1, rows / 2, text);
        table.setCell(0, 1, "");
        table.setCell(0, 1, firstStart);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size() + 2));
}

void sizes(benchmark::internal::Benchmark *bench) {
    for (const int kind : {SameTimes, OwnTimes, DistinctTexts})
        for (const int rows : {10, 100'000, 1'000'000})
            bench->Args({rows, kind});
}

} // namespace

BENCHMARK(rebuild)->Apply(sizes)->ArgNames({"rows", "kind"})->Unit(benchmark::kMillisecond);
BENCHMARK(query)->Apply(sizes)->ArgNames({"rows", "kind"})->Unit(benchmark::kMicrosecond);
BENCHMARK(edit)->Apply(sizes)->ArgNames({"rows", "kind"})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
