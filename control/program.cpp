#include "control/program.h"

#include "system/thread_call.h"
#include "time/locale_items.h"

namespace programmateur {

TProgram::TProgram(const TClock &clock)
    : Scheduler(Table, SerialPort1, clock, Zone), T1(clock), RunControl(Table, SerialPort1, Scheduler, T1) {
    Scheduler.SetLocaleItems(ReadSystemLocaleItems());
    QObject::connect(&T1, &TSecondTimer::SecondBegan, &T1, [this] { Zone.Refresh(); });
    switching_.setObjectName(QStringLiteral("switching"));
    SerialPort1.moveToThread(&switching_);
    Scheduler.moveToThread(&switching_);
    T1.moveToThread(&switching_);
    switching_.start();
    // The notice comes on this thread, the scheduler takes its locale items from any thread.
    QObject::connect(&LocaleNotice, &TLocaleNotice::Changed, &LocaleNotice,
                     [this] { Scheduler.SetLocaleItems(ReadSystemLocaleItems()); });
}

TProgram::~TProgram() {
    QThread *here = QThread::currentThread();
    // Only an object's own thread may hand it to another.
    CallOnThreadOf(T1, [&] {
        SerialPort1.moveToThread(here);
        Scheduler.moveToThread(here);
        T1.moveToThread(here);
    });
    switching_.quit();
    switching_.wait();
}

} // namespace programmateur
