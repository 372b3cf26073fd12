#include "control/program.h"

#include "time/locale_items.h"

namespace programmateur {

TProgram::TProgram(const TClock &clock)
    : Scheduler(Table, SerialPort1, clock, Zone), T1(clock), RunControl(Table, SerialPort1, Scheduler, T1) {
    Scheduler.SetLocaleItems(ReadSystemLocaleItems());
    QObject::connect(&T1, &TSecondTimer::SecondBegan, &T1, [this] { Zone.Refresh(); });
    QObject::connect(&LocaleNotice, &TLocaleNotice::Changed, &LocaleNotice,
                     [this] { Scheduler.SetLocaleItems(ReadSystemLocaleItems()); });
}

} // namespace programmateur
