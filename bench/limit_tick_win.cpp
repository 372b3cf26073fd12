// limit_tick (Windows): the fastest a switching can reach the board on this system, the limit that
// bench/switching_latency_wine holds the program against.
//
//   limit_tick COMn
//
// Loads Recette0.txt from the working directory and opens the port \\.\COMn at 9600 8N1. Before each
// second it renders the second's time text, then sleeps on a high-resolution waitable timer to the
// second's boundary of the system clock and walks the table for that text, writing each frame with a
// plain WriteFile: no event loop, no serial library, nothing computed after the wake that could be
// computed before it. Runs until killed.
#include "control/schedule.h"
#include "control/scheduler.h"
#include "relay/relay_link.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "time/clock.h"
#include "time/locale_items.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <windows.h>

// Windows 10 1803 and later; mingw-w64's headers do not name it yet.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

using namespace programmateur;

namespace {

class RawLink final : public RelayLink {
public:
    explicit RawLink(HANDLE port) : port_(port) {}
    int writeFrame(std::string_view data) override {
        DWORD written = 0;
        if (!WriteFile(port_, data.data(), static_cast<DWORD>(data.size()), &written, nullptr))
            return -1;
        return static_cast<int>(written);
    }

private:
    HANDLE port_;
};

HANDLE openRawLine(const std::wstring &name) {
    const std::wstring path = L"\\\\.\\" + name;
    HANDLE port =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return port;
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(port, &line)) {
        CloseHandle(port);
        return INVALID_HANDLE_VALUE;
    }
    line.BaudRate = CBR_9600;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    if (!SetCommState(port, &line)) {
        CloseHandle(port);
        return INVALID_HANDLE_VALUE;
    }
    return port;
}

// The system clock in 100 ns units since 1601.
std::int64_t now100ns() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                     now.dwLowDateTime);
}

constexpr std::int64_t UnitsPerSecond = 10'000'000;
// Seconds from 1601 to 1970.
constexpr std::int64_t EpochOffsetSeconds = 11'644'473'600;

} // namespace

int main(int argc, char *argv[]) {
    // The system locale's time format, as the program reads it.
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COMn\n", argv[0]);
        return 2;
    }
    const std::wstring name = QString::fromLocal8Bit(argv[1]).toStdWString();
    HANDLE port = openRawLine(name);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "%s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    // High resolution where the system has it; a plain waitable timer elsewhere.
    HANDLE timer =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!timer)
        timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (!timer) {
        std::fprintf(stderr, "no waitable timer: error %lu\n", GetLastError());
        return 1;
    }
    ScheduleTable table;
    RawLink link(port);
    const SystemClock clock;
    const LocalZone zone;
    Schedule schedule(table, zone);
    Scheduler scheduler(schedule, link, clock);
    schedule.setLocaleItems(readSystemLocaleItems());
    try {
        loadScheduleFile(table);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }

    for (;;) {
        const std::int64_t now = now100ns();
        const std::int64_t boundary = (now / UnitsPerSecond + 1) * UnitsPerSecond;
        // A relative due time (negative), which a high-resolution timer takes.
        LARGE_INTEGER due{};
        due.QuadPart = -(boundary - now);
        if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            std::fprintf(stderr, "the waitable timer was refused: error %lu\n", GetLastError());
            return 1;
        }
        WaitForSingleObject(timer, INFINITE);
        // A wake a little early waits out the rest.
        while (now100ns() < boundary) {
        }
        scheduler.walkSecond(boundary / UnitsPerSecond - EpochOffsetSeconds);
    }
}
