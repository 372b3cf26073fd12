#pragma once

#include "control/run_control.h"
#include "control/scheduler.h"
#include "relay/serial_port.h"
#include "schedule/schedule_table.h"
#include "time/clock.h"
#include "time/local_zone.h"
#include "time/locale_notice.h"
#include "time/second_timer.h"

namespace programmateur {

// The program's model: the schedule table, the serial port, the time zone, the scheduler with its timer
// and the run control over them. Built once by the program entry and shown by the window, which it
// outlives.
//
// The zone is refreshed at each boundary of the scheduler timer, in every run state, before the tick of
// that boundary: a new zone applies from the first second after it was set, to the switchings and to the
// clock field alike. The locale items are read at the start and again at each notice of a change of the
// regional settings.
class TProgram {
public:
    explicit TProgram(const TClock &clock = SystemClock());

    TScheduleTable Table;
    TSerialPort SerialPort1;
    TLocalZone Zone;
    TScheduler Scheduler;
    TSecondTimer T1;
    TRunControl RunControl;
    TLocaleNotice LocaleNotice;
};

} // namespace programmateur
