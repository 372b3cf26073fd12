#include "control/program.h"

#include "time/local_zone.h"
#include "time/locale_items.h"

namespace programmateur {

TProgram::TProgram(const TClock &clock)
    : Scheduler(Table, SerialPort1, clock), T1(clock), RunControl(Table, SerialPort1, Scheduler, T1) {
    Scheduler.SetLocaleItems(ReadSystemLocaleItems());
    // Notes the time zone's file, so that a change before the first tick is seen too.
    FollowLocalZone();
}

} // namespace programmateur
