#pragma once

#include "control/run_control.h"
#include "control/scheduler.h"
#include "relay/serial_port.h"
#include "schedule/schedule_table.h"
#include "time/clock.h"
#include "time/local_zone.h"
#include "time/locale_change_notice.h"
#include "time/second_timer.h"

#include <QThread>

namespace programmateur {

// The program's model: the schedule table, the serial port, the time zone, the scheduler with its timer
// and the run control over them. Built once by the program entry and shown by the window, which it
// outlives.
//
// Two threads share the work. The switching thread runs the second timer, the scheduler's tick and the
// port's writes, so that nothing the window's thread does (a repaint, a modal box, a long layout, a load)
// holds up a switching. The window's thread keeps the table, the run control and the window; the run
// control does its operations' part on the switching thread and waits for it, and the scheduler's signals
// reach the window after the fact. The switching thread never waits for the window's.
//
// The zone is refreshed at each boundary of the scheduler timer, in every run state, before the tick of
// that boundary: a new zone applies from the first second after it was set, to the switchings and to the
// clock field alike. The locale items are read at the start and again at each notice of a change of the
// regional settings.
class ProgramModel {
public:
    explicit ProgramModel(const Clock &clock = systemClock());
    // Stops the switching thread; the port, the scheduler and the timer end on the calling thread.
    ~ProgramModel();
    ProgramModel(const ProgramModel &) = delete;
    ProgramModel &operator=(const ProgramModel &) = delete;

    ScheduleTable table;
    SerialPort serialPort;
    LocalZone zone;
    Scheduler scheduler;
    SecondTimer secondTimer;
    RunControl runControl;
    LocaleChangeNotice localeNotice;

    // The thread of the port, the scheduler and the timer.
    QThread &switchingThread() { return switching_; }

private:
    QThread switching_;
};

} // namespace programmateur
