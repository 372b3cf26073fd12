// reference_tick: the unaligned scheduler tick, the yardstick of bench/switching_latency.
//
//   reference_tick PORT [PHASE_MS]
//
// Loads Recette0.txt from the working directory, opens PORT and runs a periodic 1000 ms timer started
// PHASE_MS (0 to 999; at random when not given) after a second boundary. Each tick reads the clock once
// and walks the table for that one time text: no alignment, no catch-up, no de-duplication, so that a
// switching acts up to a second late, and a tick that comes late can skip a second or read one twice.
// Prints the phase it started at, then runs until it is killed.
#include "control/schedule.h"
#include "control/scheduler.h"
#include "relay/serial_port.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "time/clock.h"
#include "time/locale_items.h"
#include "ui/clock_timer.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <random>
#include <string>

using namespace programmateur;

int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s PORT [PHASE_MS]\n", argv[0]);
        return 2;
    }
    std::random_device entropy;
    const int phase =
        argc == 3 ? std::stoi(argv[2]) % 1000 : std::uniform_int_distribution<int>(0, 999)(entropy);

    ScheduleTable table;
    SerialPort port;
    const SystemClock clock;
    const LocalZone zone;
    Schedule schedule(table, zone);
    Scheduler scheduler(schedule, port, clock);
    schedule.setLocaleItems(readSystemLocaleItems());
    try {
        loadScheduleFile(table);
        port.device = QString::fromLocal8Bit(argv[1]);
        port.open();
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }

    // A periodic 1000 ms timer, enabled at the chosen phase: its first tick comes one interval later, and
    // the next ones one interval after each.
    ClockTimer timer;
    timer.setEnabled(false);
    QObject::connect(&timer, &ClockTimer::timeout, &timer,
                     [&] { scheduler.walkSecond(floorDiv(clock.wallMs(), 1000)); });
    const auto msIntoSecond = [&clock] {
        const std::int64_t now = clock.wallMs();
        return static_cast<int>(now - floorDiv(now, 1000) * 1000);
    };
    QTimer::singleShot((phase - msIntoSecond() + 1000) % 1000, Qt::PreciseTimer, &application, [&] {
        timer.setEnabled(true);
        std::printf("phase %d ms\n", msIntoSecond());
        std::fflush(stdout);
    });
    return application.exec();
}
