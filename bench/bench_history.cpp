// The window's history: what a line costs in memory, and how long a day's catch-up takes to append, both
// into a full history (the oldest lines dropped as many as come) and into an empty one.
#include "ui/history_model.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace programmateur;

namespace {

QStringList linesOf(int count, const QString &line) {
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines << line;
    return lines;
}

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

// The heap a full history holds, a line at a time, for lines of the usual lengths.
void historyBytesPerLine(benchmark::State &state) {
    const QString line =
        state.range(0) == 0 ? QStringLiteral("12:03:44") : QStringLiteral("12:03:44 manual ON");
    const QStringList batch = linesOf(HistoryModel::Limit, line);
    double bytesPerLine = 0;
    for ([[maybe_unused]] auto _ : state) {
        const std::size_t before = heapInUse();
        HistoryModel history;
        history.append(batch);
        bytesPerLine = static_cast<double>(heapInUse() - before) / HistoryModel::Limit;
        benchmark::DoNotOptimize(history.count());
    }
    state.counters["bytes per line"] = bytesPerLine;
}

// A catch-up of a whole day, a line a second, appended in the scheduler's batches.
void historyDayCatchUp(benchmark::State &state) {
    const bool full = state.range(0) != 0;
    const QStringList batch = linesOf(10'000, QStringLiteral("12:03:44"));
    for ([[maybe_unused]] auto _ : state) {
        state.PauseTiming();
        HistoryModel history;
        if (full)
            history.append(linesOf(HistoryModel::Limit, QStringLiteral("08:00:00")));
        state.ResumeTiming();
        for (int appended = 0; appended < 86'400; appended += 10'000)
            history.append(batch);
        benchmark::DoNotOptimize(history.count());
    }
}

} // namespace

BENCHMARK(historyBytesPerLine)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("long line")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(historyDayCatchUp)->Arg(0)->Arg(1)->ArgName("full")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
