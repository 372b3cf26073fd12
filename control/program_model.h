#pragma once

#include "control/run_control.h"
#include "control/schedule.h"
#include "control/scheduler.h"
#include "relay/serial_port.h"
#include "schedule/schedule_table.h"
#include "time/clock.h"
#include "time/local_zone.h"
#include "time/locale_change_notice.h"
#include "time/second_timer.h"
#include "time/switching_timer.h"

#include <QThread>

#include <array>

namespace programmateur {

// The program's model without a window: the relays' schedule tables and their schedule, the scheduler and the
// run control, over the serial port, switching timer and clock it is given (tests give it a pseudo-terminal's
// port, a timer that ticks when told and a clock that moves when told). The programs build it once and
// show it (the window) or serve it (the service); it outlives what shows it. The zone is refreshed at each
// boundary of the timer, before its tick; the locale items are read at the start and again at each change
// of the regional settings.
//
// Threads: it is built and used on the main thread. With Threads::Switching the port, the scheduler and
// the timer run on the switching thread, a thread of their own that never waits for the main thread: the
// run control does its operations' part there and waits for it, and the scheduler's signals reach the main
// thread after the fact. Where the switching thread cannot be started (no memory or no task left for
// it), everything stays on the main thread and threadsStarted() is false: the programs then end.
class ProgramModel {
public:
    enum class Threads { One, Switching };

    // The port, the timer and the clock must outlive the model; with Threads::Switching, the port and the
    // timer belong to the switching thread until the model ends.
    ProgramModel(SerialPort &port, SwitchingTimer &timer, const Clock &clock, Threads threads = Threads::One);
    // Stops the switching thread; the port, the scheduler and the timer end on the calling thread.
    ~ProgramModel();
    ProgramModel(const ProgramModel &) = delete;
    ProgramModel &operator=(const ProgramModel &) = delete;

    // False when Threads::Switching was asked for and its thread could not be started.
    bool threadsStarted() const;

    // Relay 1's table, and relay k's (1 to MaxRelays).
    ScheduleTable &table() { return tables_[0]; }
    ScheduleTable &table(int relay) { return tables_.at(static_cast<std::size_t>(relay - 1)); }
    Schedule &schedule() { return schedule_; }
    const Schedule &schedule() const { return schedule_; }
    Scheduler &scheduler() { return scheduler_; }
    RunControl &runControl() { return runControl_; }
    SerialPort &port() { return port_; }
    SwitchingTimer &timer() { return timer_; }
    const Clock &clock() const { return clock_; }
    const LocalZone &zone() const { return zone_; }

private:
    SerialPort &port_;
    SwitchingTimer &timer_;
    const Clock &clock_;
    Threads threads_;
    std::array<ScheduleTable, MaxRelays> tables_;
    LocalZone zone_;
    Schedule schedule_{tables_, zone_};
    Scheduler scheduler_;
    RunControl runControl_;
    LocaleChangeNotice localeNotice_;
    QThread switchingThread_;
};

// The machine's own port and second timer, for a model that switches a real board on the system's clock.
struct MachineParts {
    SerialPort port;
    SecondTimer timer{systemClock()};
};

} // namespace programmateur
