#pragma once

#include "control/run_control.h"
#include "control/scheduler.h"
#include "relay/serial_port.h"
#include "schedule/schedule_table.h"
#include "time/clock.h"
#include "time/second_timer.h"

namespace programmateur {

// The program's model: the schedule table, the serial port, the scheduler with its timer and the run
// control over them. Built once by the program entry and shown by the window, which it outlives.
class TProgram {
public:
    explicit TProgram(const TClock &clock = SystemClock());

    TScheduleTable Table;
    TSerialPort SerialPort1;
    TScheduler Scheduler;
    TSecondTimer T1;
    TRunControl RunControl;
};

} // namespace programmateur
