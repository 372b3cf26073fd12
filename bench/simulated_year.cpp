// simulated_year: a year of scheduler ticks on a fake clock, in Europe/Paris with both of its
// daylight-saving changes, for the program's tick (SecondTimer + Scheduler::tick) and for the
// unaligned reference (a periodic 1000 ms timer whose ticks walk the table for the one second they
// read). Prints, for each, the missed and doubled switchings and the delays from the start of a
// switching's second to its first frame.
//
//   simulated_year [SEED]
//
// Expected switchings: for every UTC second of the local year 2026 and every row, one switching on
// where the local time text of that second equals the row's start time, and one switching off where
// it equals its end time. So on 29 March the times from 02:00:00 to 02:59:59 are expected not at all
// (they never come) and on 25 October twice (they come twice).
// The program's tick is checked tick by tick for the relay's final state: a tick that handled one
// second must send that second's commands in row order; a tick that caught up several seconds must
// send one frame, the last command of those seconds, and the switchings before it in those seconds
// are merged into it (they reach the history, not the relay). A switching whose frame is missing or
// wrong is missed, one that got more than one frame is doubled.
// The reference's frames are counted one by one: each belongs to the second it handled, the latest
// second, at most MaxLatenessS before the send, whose time text is the one the scheduler handled
// (lastTimeText). A switching whose second got no frame of its kind is missed; one that got more than one is
// doubled. A frame that belongs to no expected switching is stray. The designs run from RunMarginS before the
// year to after its end, and frames that belong to seconds outside the year are left out.
//
// Tick delivery, the same for both: each tick comes up to BusyMaxMs late (the event loop busy with
// other work), and one in LateOneIn a further up to LateMaxMs late (a slow handler, a loaded machine).
// The program's timer is re-armed at every tick for the next boundary; the reference's keeps its
// phase, as Qt's precise timer does, unless a tick is more than a period late. It starts at a random
// phase. The delays and the phase are drawn from SEED, or at random; the seed is printed.
#include "control/schedule.h"
#include "control/scheduler.h"
#include "relay/relay_frames.h"
#include "relay/relay_link.h"
#include "schedule/schedule_table.h"
#include "tests/support/fake_clock.h"
#include "time/local_zone.h"
#include "time/second_timer.h"
#include "time/time_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace programmateur;

namespace {

using namespace std::chrono;

constexpr int BusyMaxMs = 20;
constexpr int LateOneIn = 1000;
constexpr int LateMaxMs = 2000;
constexpr int MaxLatenessS = 10;
constexpr int RunMarginS = 10;
constexpr int DataRows = 36;
constexpr LocaleItems Colon24{true, ':'};

// The zone of every conversion here: main sets TZ before the first one, and the zone never changes.
const LocalZone &zone() {
    static const LocalZone zone;
    return zone;
}

enum Kind { On, Off };

int secondOfDay(const TimeOfDay &time) {
    return (time.hour * 60 + time.minute) * 60 + time.second;
}

std::string textOf(int secondOfDay) {
    return timeText({secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60}, Colon24);
}

// The UTC second at which a local date and time of day began, for a time that exists once.
std::int64_t localSecond(int y, int mo, int d, int h) {
    std::tm local{};
    local.tm_year = y - 1900;
    local.tm_mon = mo - 1;
    local.tm_mday = d;
    local.tm_hour = h;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// Rows with distinct start times and distinct end times, so that a frame and its time text tell which
// switching it is: times in and around the hour that daylight saving skips and repeats, midnight, and
// periods at random.
ScheduleTable yearTable() {
    std::vector<std::pair<int, int>> periods{{2 * 3600 + 1800, 2 * 3600 + 1801},
                                             {3600 + 3599, 3 * 3600},
                                             {2 * 3600 + 3599, 3 * 3600 + 1},
                                             {0, 86399}};
    std::set<int> starts, ends;
    for (const auto &[start, end] : periods) {
        starts.insert(start);
        ends.insert(end);
    }
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> second(0, 86399), length(1, 7200);
    while (periods.size() < DataRows) {
        const int start = second(random), end = (start + length(random)) % 86400;
        if (starts.contains(start) || ends.contains(end))
            continue;
        starts.insert(start);
        ends.insert(end);
        periods.emplace_back(start, end);
    }
    std::sort(periods.begin(), periods.end());
    ScheduleTable table;
    table.setRowCount(DataRows + 1);
    table.writeHeaders();
    for (int row = 1; row <= DataRows; ++row) {
        table.setCell(0, row, textOf(periods[static_cast<std::size_t>(row - 1)].first));
        table.setCell(1, row, textOf(periods[static_cast<std::size_t>(row - 1)].second));
    }
    return table;
}

struct ExpectedSwitching {
    std::int64_t second;
    Kind kind;
    bool operator<(const ExpectedSwitching &other) const {
        return second != other.second ? second < other.second : kind < other.kind;
    }
};

// The second of the day of a time text "HH:MM:SS".
std::size_t secondOfText(const std::string &text) {
    return static_cast<std::size_t>(std::stoi(text.substr(0, 2)) * 3600 + std::stoi(text.substr(3, 2)) * 60 +
                                    std::stoi(text.substr(6, 2)));
}

// Every switching due from firstSecond to lastSecond (excluded).
std::vector<ExpectedSwitching> expectedSwitchings(const ScheduleTable &table, std::int64_t firstSecond,
                                                  std::int64_t lastSecond) {
    std::vector<std::vector<Kind>> kindsAt(86400);
    for (int row = 1; row < table.rowCount(); ++row)
        for (Kind kind : {On, Off})
            kindsAt[secondOfText(table.cell(kind == On ? 0 : 1, row))].push_back(kind);
    std::vector<ExpectedSwitching> expected;
    for (std::int64_t s = firstSecond; s < lastSecond; ++s)
        for (Kind kind : kindsAt[static_cast<std::size_t>(secondOfDay(zone().localTimeOfDay(s)))])
            expected.push_back({s, kind});
    return expected;
}

// Takes each frame the scheduler sends and counts it for the switching it belongs to.
class CountingLink final : public RelayLink {
public:
    CountingLink(const Clock &clock, const std::vector<ExpectedSwitching> &expected)
        : clock_(clock), expected_(expected), frames_(expected.size()) {}

    void setScheduler(const Scheduler *scheduler) { scheduler_ = scheduler; }

    int writeFrame(std::string_view data) override {
        const Kind kind = data == RelayOnFrame ? On : Off;
        const std::string &handled = scheduler_->lastTimeText();
        const std::int64_t wallMs = clock_.wallMs();
        for (std::int64_t s = floorDiv(wallMs, 1000); s > floorDiv(wallMs, 1000) - MaxLatenessS; --s) {
            if (timeText(zone().localTimeOfDay(s), Colon24) != handled)
                continue;
            if (s < expectedFrom || s >= expectedTo)
                return static_cast<int>(data.size());
            const auto it = std::lower_bound(expected_.begin(), expected_.end(), ExpectedSwitching{s, kind});
            if (it == expected_.end() || it->second != s || it->kind != kind)
                break;
            if (frames_[static_cast<std::size_t>(it - expected_.begin())]++ == 0)
                delaysMs.push_back(wallMs - s * 1000);
            return static_cast<int>(data.size());
        }
        ++stray;
        return static_cast<int>(data.size());
    }

    int missed() const { return static_cast<int>(std::count(frames_.begin(), frames_.end(), 0)); }
    int doubled() const {
        return static_cast<int>(std::count_if(frames_.begin(), frames_.end(), [](int n) { return n > 1; }));
    }
    // Missed and doubled among the switchings from firstSecond to lastSecond (excluded).
    std::pair<int, int> missedDoubledBetween(std::int64_t firstSecond, std::int64_t lastSecond) const {
        std::pair<int, int> counts;
        for (size_t i = 0; i < expected_.size(); ++i) {
            if (expected_[i].second < firstSecond || expected_[i].second >= lastSecond)
                continue;
            counts.first += frames_[i] == 0;
            counts.second += frames_[i] > 1;
        }
        return counts;
    }

    // The seconds the expected switchings cover.
    std::int64_t expectedFrom = 0, expectedTo = 0;
    std::vector<std::int64_t> delaysMs;
    int stray = 0;

private:
    const Clock &clock_;
    const Scheduler *scheduler_ = nullptr;
    const std::vector<ExpectedSwitching> &expected_;
    std::vector<int> frames_;
};

// Checks each tick of the program's design against the relay's final state (see the top of the file).
class TickChecker final : public RelayLink {
public:
    TickChecker(const ScheduleTable &table, const Clock &clock, std::int64_t from, std::int64_t to)
        : table_(table), clock_(clock), from_(from), to_(to) {}

    int writeFrame(std::string_view data) override {
        sent_.push_back({data == RelayOnFrame ? On : Off, clock_.wallMs()});
        return static_cast<int>(data.size());
    }

    // The tick that just ran handled the seconds after handledBefore up to now.
    void check(std::int64_t handledBefore, std::int64_t now) {
        std::vector<Kind> due;
        std::int64_t dueSecond = now;
        if (now - handledBefore == 1) {
            due = commandsAt(now);
        } else {
            for (std::int64_t s = handledBefore + 1; s <= now; ++s) {
                const std::vector<Kind> commands = commandsAt(s);
                if (commands.empty())
                    continue;
                if (!due.empty() && inYear(dueSecond))
                    merged += static_cast<int>(due.size());
                merged += inYear(s) ? static_cast<int>(commands.size()) - 1 : 0;
                due = {commands.back()};
                dueSecond = s;
            }
        }
        if (inYear(dueSecond)) {
            switchings += due.size();
            for (std::size_t i = 0; i < due.size(); ++i) {
                if (i >= sent_.size() || sent_[i].kind != due[i]) {
                    ++missed;
                    missedSeconds.push_back(dueSecond);
                } else {
                    delaysMs.push_back(sent_[i].wallMs - dueSecond * 1000);
                }
            }
            for (std::size_t i = due.size(); i < sent_.size(); ++i) {
                ++doubled;
                doubledSeconds.push_back(dueSecond);
            }
        }
        sent_.clear();
    }

    std::size_t switchings = 0;
    int missed = 0, doubled = 0, merged = 0;
    std::vector<std::int64_t> delaysMs, missedSeconds, doubledSeconds;

private:
    struct Sent {
        Kind kind;
        std::int64_t wallMs;
    };

    bool inYear(std::int64_t second) const { return second >= from_ && second < to_; }

    // The commands a walk of the table sends for one second, in row order.
    std::vector<Kind> commandsAt(std::int64_t second) const {
        const std::string text = timeText(zone().localTimeOfDay(second), Colon24);
        std::vector<Kind> commands;
        for (int row = 1; row < table_.rowCount(); ++row) {
            if (table_.cell(0, row).empty())
                continue;
            if (table_.cell(0, row) == text)
                commands.push_back(On);
            if (table_.cell(1, row) == text)
                commands.push_back(Off);
        }
        return commands;
    }

    const ScheduleTable &table_;
    const Clock &clock_;
    std::int64_t from_, to_;
    std::vector<Sent> sent_;
};

// When each tick is delivered, given when it fell due.
class Delivery {
public:
    explicit Delivery(unsigned seed) : random_(seed) {}
    std::int64_t operator()(std::int64_t dueMs) {
        std::int64_t at = dueMs + busy_(random_);
        if (lateOne_(random_) == 0)
            at += late_(random_);
        return at;
    }

private:
    std::mt19937_64 random_;
    std::uniform_int_distribution<int> busy_{0, BusyMaxMs}, lateOne_{0, LateOneIn - 1}, late_{0, LateMaxMs};
};

// The nearest-rank percentile.
double percentile(std::vector<std::int64_t> sorted, double percent) {
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty())
        return 0;
    const auto rank = static_cast<size_t>(percent / 100 * static_cast<double>(sorted.size()) + 0.999999);
    return static_cast<double>(sorted[std::max<size_t>(rank, 1) - 1]);
}

// Delivers ticks on clock from the one due at firstDueMs until one comes at endMs or later: nextDue gives
// the tick that falls due after one that fell due and was delivered at the given times, and tick handles
// a tick on the clock. Returns the number of ticks.
long long run(FakeClock &clock, std::int64_t firstDueMs, std::int64_t endMs, Delivery delivery,
              const std::function<std::int64_t(std::int64_t due, std::int64_t delivered)> &nextDue,
              const std::function<void()> &tick) {
    long long ticks = 0;
    for (std::int64_t due = firstDueMs; clock.wall < endMs; ++ticks) {
        const std::int64_t at = delivery(due);
        clock.advance(at - clock.wall);
        tick();
        due = nextDue(due, at);
    }
    return ticks;
}

void printRow(const char *name, long long ticks, std::size_t switched, int missed, int doubled,
              const char *stray, const std::vector<std::int64_t> &delaysMs) {
    std::printf("%-26s %10lld %8zu %7d %8d %6s %7.0f %7.0f %7.0f\n", name, ticks, switched, missed, doubled,
                stray, percentile(delaysMs, 50), percentile(delaysMs, 99), percentile(delaysMs, 100));
}

int countBetween(const std::vector<std::int64_t> &seconds, std::int64_t from, std::int64_t to) {
    return static_cast<int>(
        std::count_if(seconds.begin(), seconds.end(), [&](std::int64_t s) { return s >= from && s < to; }));
}

} // namespace

int main(int argc, char *argv[]) {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    const std::int64_t yearStart = localSecond(2026, 1, 1, 0), yearEnd = localSecond(2027, 1, 1, 0);
    const std::int64_t springDay = localSecond(2026, 3, 29, 0), autumnDay = localSecond(2026, 10, 25, 0);
    const std::int64_t days[][2] = {{localSecond(2026, 3, 28, 0), springDay},
                                    {springDay, localSecond(2026, 3, 30, 0)},
                                    {autumnDay, localSecond(2026, 10, 26, 0)}};

    const auto started = steady_clock::now();
    const ScheduleTable table = yearTable();
    const std::vector<ExpectedSwitching> expected = expectedSwitchings(table, yearStart, yearEnd);
    std::printf("local year 2026 in Europe/Paris: %lld seconds, %d rows, %zu switchings expected\n",
                static_cast<long long>(yearEnd - yearStart), DataRows, expected.size());
    std::printf("tick delivery: 0-%d ms late, and 1 tick in %d a further 0-%d ms late\n\n", BusyMaxMs,
                LateOneIn, LateMaxMs);

    const unsigned seed = argc > 1 ? static_cast<unsigned>(std::stoul(argv[1])) : std::random_device()();
    std::mt19937 phases(seed);
    // The last ticks may come late: ticks go on past the year until every second of it is surely read.
    const std::int64_t endMs = yearEnd * 1000 + LateMaxMs + BusyMaxMs + 2000;

    // The program's design: the second timer and the catch-up tick.
    FakeClock alignedClock;
    alignedClock.wall = (yearStart - RunMarginS) * 1000;
    TickChecker checker(table, alignedClock, yearStart, yearEnd);
    Schedule alignedSchedule(table, zone());
    alignedSchedule.setLocaleItems(Colon24);
    Scheduler aligned(alignedSchedule, checker, alignedClock);
    const std::int64_t startMs = alignedClock.wall;
    std::int64_t handled = floorDiv(startMs, 1000);
    const long long alignedTicks = run(
        alignedClock, startMs + SecondTimer::delayToNextTick(startMs), endMs, Delivery(seed),
        [](std::int64_t, std::int64_t delivered) {
            return delivered + SecondTimer::delayToNextTick(delivered);
        },
        [&] {
            aligned.tick();
            const std::int64_t now = floorDiv(alignedClock.wall, 1000);
            checker.check(handled, now);
            handled = now;
        });

    // The reference: a periodic 1000 ms timer whose ticks walk the table for the one second they read.
    FakeClock unalignedClock;
    unalignedClock.wall = startMs;
    CountingLink link(unalignedClock, expected);
    Schedule unalignedSchedule(table, zone());
    unalignedSchedule.setLocaleItems(Colon24);
    Scheduler unaligned(unalignedSchedule, link, unalignedClock);
    link.setScheduler(&unaligned);
    link.expectedFrom = yearStart;
    link.expectedTo = yearEnd;
    const int phase = std::uniform_int_distribution<int>(0, 999)(phases);
    const long long unalignedTicks = run(
        unalignedClock, startMs + 1000 + phase, endMs, Delivery(seed + 1),
        [](std::int64_t due, std::int64_t delivered) {
            // Qt's precise timer: the next tick one period after the last due one, or one period after
            // the delivery when that is already past.
            return due + 1000 >= delivered ? due + 1000 : delivered + 1000;
        },
        [&] { unaligned.walkSecond(floorDiv(unalignedClock.wall, 1000)); });

    std::printf("%-26s %10s %8s %7s %8s %6s %7s %7s %7s\n", "design", "ticks", "switched", "missed",
                "doubled", "stray", "p50 ms", "p99 ms", "max ms");
    printRow("aligned catch-up tick", alignedTicks, checker.delaysMs.size(), checker.missed, checker.doubled,
             "-", checker.delaysMs);
    const std::string stray = std::to_string(link.stray);
    printRow("unaligned 1000 ms (ref.)", unalignedTicks, link.delaysMs.size(), link.missed(), link.doubled(),
             stray.c_str(), link.delaysMs);
    std::printf("aligned: %d switchings merged into a later command of the same catch-up (history only)\n",
                checker.merged);

    std::printf("\nmissed / doubled on the days around the changes (expected switchings that day):\n");
    const char *dayNames[] = {"2026-03-28", "2026-03-29 (02:xx skipped)", "2026-10-25 (02:xx twice)"};
    for (int i = 0; i < 3; ++i) {
        const auto count = std::count_if(expected.begin(), expected.end(), [&](const ExpectedSwitching &s) {
            return s.second >= days[i][0] && s.second < days[i][1];
        });
        const int am = countBetween(checker.missedSeconds, days[i][0], days[i][1]);
        const int ad = countBetween(checker.doubledSeconds, days[i][0], days[i][1]);
        const auto [um, ud] = link.missedDoubledBetween(days[i][0], days[i][1]);
        std::printf("  %-27s %3ld expected   aligned %d / %d   unaligned %d / %d\n", dayNames[i],
                    static_cast<long>(count), am, ad, um, ud);
    }
    std::printf("\nseed %u, reference phase %d ms, %.0f s\n", seed, phase,
                duration<double>(steady_clock::now() - started).count());
    const bool allSwitched = checker.switchings + static_cast<std::size_t>(checker.merged) == expected.size();
    return checker.missed + checker.doubled == 0 && allSwitched ? 0 : 1;
}
