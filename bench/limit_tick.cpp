// limit_tick: the fastest a switching can reach the board on this machine, the limit that
// bench/switching_latency holds the program against.
//
//   limit_tick PORT
//
// Loads Recette0.txt from the working directory, and each other relay's table (Recette1.txt to
// Recette7.txt) that is there, which drives that relay, and opens PORT as a raw line. Before each second it
// renders the second's time text, then sleeps with clock_nanosleep to the second's boundary on the wall
// clock and walks the table for that text, writing each frame with a plain write(): no event loop, no
// serial library, nothing computed after the wake that could be computed before it. Runs until killed.
#include "control/schedule.h"
#include "control/scheduler.h"
#include "relay/relay_link.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "time/clock.h"
#include "time/locale_items.h"

#include <QCoreApplication>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace programmateur;

namespace {

class RawLink final : public RelayLink {
public:
    explicit RawLink(int fd) : fd_(fd) {}
    int writeFrame(std::string_view data) override {
        return static_cast<int>(write(fd_, data.data(), data.size()));
    }

private:
    int fd_;
};

int openRawLine(const char *path) {
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    termios line{};
    if (fd < 0 || tcgetattr(fd, &line) != 0)
        return -1;
    cfmakeraw(&line);
    cfsetspeed(&line, B9600);
    return tcsetattr(fd, TCSANOW, &line) == 0 ? fd : -1;
}

} // namespace

int main(int argc, char *argv[]) {
    // The system locale's time format, as the program reads it.
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    const int fd = openRawLine(argv[1]);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::array<ScheduleTable, MaxRelays> tables;
    RawLink link(fd);
    const SystemClock clock;
    const LocalZone zone;
    Schedule schedule(tables, zone);
    Scheduler scheduler(schedule, link, clock);
    schedule.setLocaleItems(readSystemLocaleItems());
    try {
        loadScheduleFile(tables[0]);
        for (int relay = 2; relay <= MaxRelays; ++relay) {
            const std::string file = scheduleFileName(relay);
            if (!std::filesystem::exists(file))
                continue;
            loadScheduleFile(tables[static_cast<std::size_t>(relay - 1)], file);
            schedule.setDriven(relay, true);
        }
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }

    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const timespec boundary{now.tv_sec + 1, 0};
        while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &boundary, nullptr) == EINTR) {
        }
        scheduler.walkSecond(boundary.tv_sec);
    }
}
