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
void UseZone(const benchmark::State &state) {
    if (state.range(0) == 0)
        ::unsetenv("TZ");
    else
        ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
}

void RefreshUnchangedZone(benchmark::State &state) {
    UseZone(state);
    TLocalZone zone;
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(zone.Refresh());
}

// The one system call of the check, for comparison.
void StatOfEtcLocaltime(benchmark::State &state) {
    struct stat status {};
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(::stat("/etc/localtime", &status));
}

void LocalTimeOfDayAlone(benchmark::State &state) {
    UseZone(state);
    const TLocalZone zone;
    std::int64_t second = 1'780'000'000;
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(zone.LocalTimeOfDay(++second));
}

} // namespace

BENCHMARK(RefreshUnchangedZone)->ArgName("tz")->Arg(0)->Arg(1);
BENCHMARK(StatOfEtcLocaltime);
BENCHMARK(LocalTimeOfDayAlone)->ArgName("tz")->Arg(0)->Arg(1);

BENCHMARK_MAIN();
