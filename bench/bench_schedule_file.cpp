// Saving and loading the schedule file: goal at most 1 s each for 1,000,000 lines, growing linearly.
#include "bench/schedule_of.h"
#include "schedule/schedule_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace programmateur;

namespace {

// A directory of its own for the files of one benchmark, removed at its end.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bench_schedule_file.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    std::string File() const { return (path_ / ScheduleFileName).string(); }

private:
    std::filesystem::path path_;
};

void Save(benchmark::State &state) {
    const int lines = static_cast<int>(state.range(0));
    const TScheduleTable table = ScheduleOf(lines - 1, "08:30:00", "09:00:00");
    const ScratchDir dir;
    for (auto _ : state)
        SaveToCSVFile(table, dir.File());
    state.SetComplexityN(lines);
}

void Load(benchmark::State &state) {
    const int lines = static_cast<int>(state.range(0));
    const ScratchDir dir;
    SaveToCSVFile(ScheduleOf(lines - 1, "08:30:00", "09:00:00"), dir.File());
    for (auto _ : state) {
        TScheduleTable table;
        table.WriteHeaders();
        LoadFromCSVFile(table, dir.File());
        benchmark::DoNotOptimize(table.RowCount());
    }
    state.SetComplexityN(lines);
}

} // namespace

BENCHMARK(Save)->Arg(10)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(Load)->Arg(10)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
