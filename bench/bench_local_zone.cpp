// The time-zone check run at each boundary of the second timer, when the zone has not changed, next to
// the local time of day that follows it. Goal: a negligible part of a tick.
#include "time/local_zone.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include <sys/stat.h>

using namespace programmateur;

namespace {

// Argument 0: TZ unset, the zone comes from /etc/localtime; 1: TZ names a zone under /usr/share/zoneinfo.
void useZone(const benchmark::State &state) {
    if (state.range(0) == 0)
        ::unsetenv("TZ");
    else
        ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
}

void refreshUnchangedZone(benchmark::State &state) {
    useZone(state);
    LocalZone zone;
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(zone.refresh());
}

// The one system call of the check, for comparison.
void statOfEtcLocaltime(benchmark::State &state) {
    struct stat status {};
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(::stat("/etc/localtime", &status));
}

void localTimeOfDayAlone(benchmark::State &state) {
    useZone(state);
    const LocalZone zone;
    std::int64_t second = 1'780'000'000;
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(zone.localTimeOfDay(++second));
}

} // namespace

BENCHMARK(refreshUnchangedZone)->ArgName("tz")->Arg(0)->Arg(1);
BENCHMARK(statOfEtcLocaltime);
BENCHMARK(localTimeOfDayAlone)->ArgName("tz")->Arg(0)->Arg(1);

BENCHMARK_MAIN();
