// latency_report: how soon and how faithfully the switchings of a schedule reached a relay board.
//
//   latency_report [--relays R] [--goal NAME | --within-p99 NAME] SCHEDULE NAME=LOG [NAME=LOG...]
//                  [SCHEDULE NAME=LOG...]
//
// Each SCHEDULE is a table file that the designs named after it ran; each LOG is what
// `relay-emulator --micro` printed for one design. Every start time of the table is a switching on,
// every end time of a row with a start time a switching off. Frames that arrived from the second of the
// first switching to LateLimitS after that of the last are counted; the others (the start-up and the
// end) are left out. A frame counts for the latest switching of its kind whose second began before it
// arrived, if that was less than LateLimitS ago; its delay is measured from the start of that second. A
// switching with no frame is missed, one with more than one is doubled (its delay is that of its first
// frame); a frame that counts for no switching is stray. Prints, for each design, the p50, p90, p99
// and maximum delay and those counts, then each later design against the first one. With --goal, says
// whether design NAME meets the goals against the first design: p50 at most GoalP50ExtraMs above its
// p50, p99 at most GoalP99Ratio times its p99, none missed, none doubled; exits with 3 when it does
// not. With --relays R, every design ran the schedule on each of relays 1 to R: each relay's frames
// are matched with the schedule on their own, and the figures cover the switchings of all R relays
// (R times those of the schedule). With --within-p99, the goal is that every switching of design NAME came
// within the first design's p99, none missed or doubled.
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

using namespace programmateur;

namespace {

constexpr double DaySeconds = 86400;
constexpr double LateLimitS = 3;
constexpr double GoalP50ExtraMs = 0.3;
constexpr double GoalP99Ratio = 1.5;

enum Kind { On, Off };

// Seconds of the day of "H:MM:SS" or "HH:MM:SS", with a fraction when one follows; -1 for other text.
double secondsOfDay(const std::string &text) {
    int hours = 0, minutes = 0, consumed = 0;
    double seconds = 0;
    if (std::sscanf(text.c_str(), "%2d:%2d:%lf%n", &hours, &minutes, &seconds, &consumed) != 3 ||
        consumed != static_cast<int>(text.size()))
        return -1;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// Makes times of day that run past midnight go on increasing.
void unwrap(std::vector<double> &times) {
    double shift = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        if (times[i] + shift < times[i - 1] - DaySeconds / 2)
            shift += DaySeconds;
        times[i] += shift;
    }
}

struct Switching {
    double second;
    Kind kind;
    int frames = 0;
    double delayMs = 0;
};

std::vector<Switching> expectedSwitchings(const std::string &scheduleFile) {
    ScheduleTable table;
    loadScheduleFile(table, scheduleFile);
    std::vector<double> times;
    std::vector<Kind> kinds;
    for (int row = 1; row < table.rowCount() && table.columnCount() >= 2; ++row) {
        if (table.cell(0, row).empty())
            continue;
        for (Kind kind : {On, Off}) {
            const double second = secondsOfDay(table.cell(kind == On ? 0 : 1, row));
            if (second >= 0) {
                times.push_back(second);
                kinds.push_back(kind);
            }
        }
    }
    unwrap(times);
    std::vector<Switching> switchings;
    for (size_t i = 0; i < times.size(); ++i)
        switchings.push_back({times[i], kinds[i]});
    std::stable_sort(switchings.begin(), switchings.end(),
                     [](const Switching &a, const Switching &b) { return a.second < b.second; });
    return switchings;
}

struct Frame {
    double arrival;
    Kind kind;
};

// The frames for relay in an emulator log, on the timeline of the first switching.
std::vector<Frame> framesOf(const std::string &logFile, int relay, double firstSwitching) {
    std::ifstream log(logFile);
    std::vector<double> times;
    std::vector<Kind> kinds;
    const std::string onEnd = " relay " + std::to_string(relay) + " on";
    const std::string offEnd = " relay " + std::to_string(relay) + " off";
    for (std::string line; std::getline(log, line);) {
        const size_t blank = line.find(' ');
        const bool on = line.ends_with(onEnd), off = line.ends_with(offEnd);
        const double arrival = secondsOfDay(line.substr(0, blank));
        if (blank == std::string::npos || arrival < 0 || !(on || off))
            continue;
        times.push_back(arrival);
        kinds.push_back(on ? On : Off);
    }
    unwrap(times);
    // The log and the schedule may lie on either side of a midnight.
    const double shift =
        times.empty() ? 0 : std::round((firstSwitching - times.front()) / DaySeconds) * DaySeconds;
    std::vector<Frame> frames;
    for (size_t i = 0; i < times.size(); ++i)
        frames.push_back({times[i] + shift, kinds[i]});
    return frames;
}

struct Figures {
    std::string design;
    size_t switchings = 0;
    double p50 = 0, p90 = 0, p99 = 0, max = 0;
    int missed = 0, doubled = 0, stray = 0;
    std::vector<double> delays;
};

// The nearest-rank percentile of sorted values.
double percentile(const std::vector<double> &sorted, double percent) {
    if (sorted.empty())
        return NAN;
    const auto rank = static_cast<size_t>(std::ceil(percent / 100 * static_cast<double>(sorted.size())));
    return sorted[std::max<size_t>(rank, 1) - 1];
}

Figures measure(const std::string &design, std::vector<Switching> switchings,
                const std::vector<Frame> &frames) {
    Figures figures{design, switchings.size(), 0, 0, 0, 0, 0, 0, 0, {}};
    for (const Frame &frame : frames) {
        if (frame.arrival < switchings.front().second ||
            frame.arrival >= switchings.back().second + LateLimitS)
            continue;
        // The latest switching of the frame's kind whose second began before the frame arrived.
        auto match = switchings.rend();
        for (auto it = std::make_reverse_iterator(std::upper_bound(
                 switchings.begin(), switchings.end(), frame.arrival,
                 [](double arrival, const Switching &switching) { return arrival < switching.second; }));
             it != switchings.rend() && frame.arrival - it->second < LateLimitS; ++it) {
            if (it->kind == frame.kind) {
                match = it;
                break;
            }
        }
        if (match == switchings.rend()) {
            ++figures.stray;
            continue;
        }
        if (match->frames++ == 0)
            match->delayMs = (frame.arrival - match->second) * 1000;
    }
    std::vector<double> delays;
    for (const Switching &switching : switchings) {
        if (switching.frames == 0)
            ++figures.missed;
        else
            delays.push_back(switching.delayMs);
        if (switching.frames > 1)
            ++figures.doubled;
    }
    figures.delays = delays;
    return figures;
}

// The figures of a design over relays 1 to relays, each relay's frames matched with the switchings on
// their own.
Figures measureRelays(const std::string &design, const std::vector<Switching> &switchings,
                      const std::string &logFile, int relays) {
    Figures figures{design, 0, 0, 0, 0, 0, 0, 0, 0, {}};
    for (int relay = 1; relay <= relays; ++relay) {
        const Figures one = measure(design, switchings, framesOf(logFile, relay, switchings.front().second));
        figures.switchings += one.switchings;
        figures.missed += one.missed;
        figures.doubled += one.doubled;
        figures.stray += one.stray;
        figures.delays.insert(figures.delays.end(), one.delays.begin(), one.delays.end());
    }
    std::vector<double> &delays = figures.delays;
    std::sort(delays.begin(), delays.end());
    figures.p50 = percentile(delays, 50);
    figures.p90 = percentile(delays, 90);
    figures.p99 = percentile(delays, 99);
    figures.max = delays.empty() ? NAN : delays.back();
    return figures;
}

// How design f compares with the first design: the difference of each figure and its ratio.
void printComparison(const Figures &f, const Figures &first) {
    std::printf("%-16s p50 %+.2f ms (x%.2f), p99 %+.2f ms (x%.2f), max %+.2f ms (x%.2f)\n", f.design.c_str(),
                f.p50 - first.p50, f.p50 / first.p50, f.p99 - first.p99, f.p99 / first.p99, f.max - first.max,
                f.max / first.max);
}

// Prints each goal for design f against the first design; returns whether all are met.
bool printGoals(const Figures &f, const Figures &first) {
    const auto line = [](bool met, const std::string &goal, const std::string &value) {
        std::printf("  %-4s %-40s %s\n", met ? "ok" : "MISS", goal.c_str(), value.c_str());
        return met;
    };
    const auto text = [](const char *format, double value) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, format, value);
        return std::string(buffer);
    };
    std::printf("goals for %s against %s:\n", f.design.c_str(), first.design.c_str());
    bool met = line(f.p50 - first.p50 <= GoalP50ExtraMs, text("p50 at most %.2f ms above", GoalP50ExtraMs),
                    text("%+.2f ms", f.p50 - first.p50));
    met &= line(f.p99 <= GoalP99Ratio * first.p99, text("p99 at most %.2f times", GoalP99Ratio),
                text("x%.2f", f.p99 / first.p99));
    met &= line(f.missed == 0, "none missed", std::to_string(f.missed));
    met &= line(f.doubled == 0, "none doubled", std::to_string(f.doubled));
    return met;
}

// Prints whether every switching of design f came within the first design's p99; returns whether so.
bool printWithinP99(const Figures &f, const Figures &first) {
    const auto late =
        std::count_if(f.delays.begin(), f.delays.end(), [&](double d) { return d > first.p99; });
    std::printf("goal for %s against %s:\n", f.design.c_str(), first.design.c_str());
    std::printf("  %-4s every switching within %.2f ms (the p99 of %s): %ld of %zu beyond\n",
                late == 0 ? "ok" : "MISS", first.p99, first.design.c_str(), static_cast<long>(late),
                f.delays.size());
    std::printf("  %-4s none missed, none doubled: %d, %d\n", f.missed == 0 && f.doubled == 0 ? "ok" : "MISS",
                f.missed, f.doubled);
    return late == 0 && f.missed == 0 && f.doubled == 0;
}

} // namespace

int main(int argc, char *argv[]) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string goalDesign;
    bool withinP99 = false;
    int relays = 1;
    bool usage = false;
    while (arguments.size() >= 2 && arguments[0].starts_with("--")) {
        if (arguments[0] == "--goal" || arguments[0] == "--within-p99") {
            withinP99 = arguments[0] == "--within-p99";
            goalDesign = arguments[1];
        } else if (arguments[0] == "--relays") {
            relays = std::atoi(arguments[1].c_str());
            usage |= relays < 1 || relays > MaxRelays;
        } else {
            usage = true;
        }
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (usage || arguments.size() < 2 || arguments[0].find('=') != std::string::npos) {
        std::fprintf(
            stderr,
            "usage: %s [--relays R] [--goal NAME | --within-p99 NAME] SCHEDULE NAME=LOG [NAME=LOG...] "
            "[SCHEDULE NAME=LOG...]\n",
            argv[0]);
        return 2;
    }

    std::vector<Figures> all;
    std::vector<Switching> switchings;
    for (const std::string &argument : arguments) {
        const size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            try {
                switchings = expectedSwitchings(argument);
            } catch (const std::exception &failure) {
                std::fprintf(stderr, "%s\n", failure.what());
                return 1;
            }
            if (switchings.empty()) {
                std::fprintf(stderr, "%s holds no switching time\n", argument.c_str());
                return 1;
            }
            continue;
        }
        all.push_back(
            measureRelays(argument.substr(0, equals), switchings, argument.substr(equals + 1), relays));
    }
    if (all.empty()) {
        std::fprintf(stderr, "no NAME=LOG given\n");
        return 2;
    }

    std::printf("%-16s %10s %9s %9s %9s %9s %7s %8s %6s\n", "design", "switchings", "p50 ms", "p90 ms",
                "p99 ms", "max ms", "missed", "doubled", "stray");
    for (const Figures &f : all)
        std::printf("%-16s %10zu %9.2f %9.2f %9.2f %9.2f %7d %8d %6d\n", f.design.c_str(), f.switchings,
                    f.p50, f.p90, f.p99, f.max, f.missed, f.doubled, f.stray);
    if (all.size() > 1)
        std::printf("\nagainst %s:\n", all[0].design.c_str());
    for (size_t i = 1; i < all.size(); ++i)
        printComparison(all[i], all[0]);
    if (goalDesign.empty())
        return 0;
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i].design == goalDesign) {
            std::printf("\n");
            const bool met = withinP99 ? printWithinP99(all[i], all[0]) : printGoals(all[i], all[0]);
            return met ? 0 : 3;
        }
    }
    std::fprintf(stderr, "%s: no such design after the first\n", goalDesign.c_str());
    return 2;
}
