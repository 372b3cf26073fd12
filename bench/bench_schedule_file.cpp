// Saving and loading the schedule file as a user meets them. Each measurement runs in a fresh process
// (this program started again with --measure), so that no memory is warm from an earlier run: the time
// of one load or save, the peak resident memory of that process and its growth over the size before the
// operation. Goal: at most 1 s each for 1,000,000 lines, time (per_line stays the same) and memory growing
// linearly with the file; the wide files load in under 50 ms and 10 MB.
#include "bench/schedule_of.h"
#include "schedule/schedule_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace programmateur;

namespace {

const char *selfPath = nullptr;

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

    std::string file() const { return (path_ / ScheduleFileName).string(); }

private:
    std::filesystem::path path_;
};

struct Measurement {
    double seconds = 0;
    double peakMiB = 0;
    double beforeMiB = 0;
};

double residentMiB() {
    long pages = 0, resident = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The child's side: prepares what the operation needs, then times the operation alone.
int measure(const std::string &operation, const std::string &file, int lines) {
    ScheduleTable table;
    table.writeHeaders();
    if (operation == "save")
        table = scheduleOf(lines - 1, "08:30:00", "09:00:00");
    const double before = residentMiB();
    const auto start = std::chrono::steady_clock::now();
    if (operation == "save")
        saveScheduleFile(table, file);
    else
        loadScheduleFile(table, file);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(table.rowCount());
    std::printf("%.9f %.3f %.3f\n", took.count(), peakMiB(), before);
    return 0;
}

// Runs one measurement in a new process of this program.
Measurement runFresh(const std::string &operation, const std::string &file, int lines = 0) {
    int channel[2];
    if (::pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    const std::string lineText = std::to_string(lines);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(channel[1], STDOUT_FILENO);
        ::close(channel[0]);
        ::close(channel[1]);
        const char *args[] = {selfPath,     "--measure",      operation.c_str(),
                              file.c_str(), lineText.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char *const *>(args));
        ::_exit(127);
    }
    ::close(channel[1]);
    std::string output;
    char buffer[256];
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Measurement m;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(output.c_str(), "%lf %lf %lf", &m.seconds, &m.peakMiB, &m.beforeMiB) != 3)
        throw std::runtime_error("measurement failed: " + output);
    return m;
}

// With lines, also the mean time per line: the same at every size when the operation grows linearly.
void report(benchmark::State &state, const std::vector<Measurement> &runs, int lines) {
    double peak = 0, growth = 0, seconds = 0;
    for (const Measurement &m : runs) {
        peak = std::max(peak, m.peakMiB);
        growth = std::max(growth, m.peakMiB - m.beforeMiB);
        seconds += m.seconds;
    }
    state.counters["peak_MiB"] = peak;
    state.counters["growth_MiB"] = growth;
    if (lines > 0 && !runs.empty())
        state.counters["ns_per_line"] = seconds * 1e9 / static_cast<double>(runs.size()) / lines;
}

void runOperation(benchmark::State &state, const std::string &operation, const std::string &file, int lines) {
    std::vector<Measurement> runs;
    for ([[maybe_unused]] auto _ : state) {
        try {
            runs.push_back(runFresh(operation, file, lines));
        } catch (const std::exception &error) {
            // A process that ran out of memory (under ulimit -v) is reported, not measured.
            state.SkipWithError(error.what());
            break;
        }
        state.SetIterationTime(runs.back().seconds);
    }
    report(state, runs, lines);
}

void writeBytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void save(benchmark::State &state) {
    const int lines = static_cast<int>(state.range(0));
    const ScratchDir dir;
    // A save replaces the file that is already there, as it does for a user.
    saveScheduleFile(scheduleOf(lines - 1, "08:30:00", "09:00:00"), dir.file());
    runOperation(state, "save", dir.file(), lines);
}

void load(benchmark::State &state) {
    const int lines = static_cast<int>(state.range(0));
    const ScratchDir dir;
    saveScheduleFile(scheduleOf(lines - 1, "08:30:00", "09:00:00"), dir.file());
    runOperation(state, "load", dir.file(), lines);
}

// Files whose table is far larger than the file: a header of many empty fields over many short lines.
std::string wideFile(int headerCommas, int lines, const std::string &line) {
    std::string bytes(static_cast<std::size_t>(headerCommas), ',');
    bytes += "\r\n";
    for (int i = 0; i < lines; ++i)
        bytes += line + "\r\n";
    return bytes;
}

void loadWide(benchmark::State &state, int headerCommas, int lines, const std::string &line) {
    const ScratchDir dir;
    const std::string bytes = wideFile(headerCommas, lines, line);
    writeBytes(dir.file(), bytes);
    state.SetLabel(std::to_string(bytes.size()) + " bytes, " + std::to_string(headerCommas + 1) + " x " +
                   std::to_string(lines + 1) + " cells");
    runOperation(state, "load", dir.file(), 0);
}

} // namespace

BENCHMARK(save)->Arg(10)->Arg(100'000)->Arg(1'000'000)->UseManualTime()->Iterations(5)->Unit(
    benchmark::kMillisecond);
BENCHMARK(load)->Arg(10)->Arg(100'000)->Arg(1'000'000)->UseManualTime()->Iterations(5)->Unit(
    benchmark::kMillisecond);
// 20,002 bytes: 5,000 commas, then 5,000 one-letter lines.
BENCHMARK_CAPTURE(loadWide, header_5000_commas, 5'000, 5'000, "a")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
// 80,002 bytes describing 20,001 x 20,001 cells.
BENCHMARK_CAPTURE(loadWide, header_20000_commas, 20'000, 20'000, "a")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
// About 2 MB: one line of 1,000,000 commas, then 200 short lines.
BENCHMARK_CAPTURE(loadWide, line_of_1000000_commas, 1'000'000, 200, "08:30:00,09:00:00")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    selfPath = argv[0];
    if (argc == 5 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argv[2], argv[3], std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
