#include "control/program.h"

#include "system/thread_call.h"
#include "time/locale_items.h"

namespace programmateur {

ProgramModel::ProgramModel(const Clock &clock)
    : scheduler(table, serialPort, clock, zone), secondTimer(clock),
      runControl(table, serialPort, scheduler, secondTimer) {
    scheduler.setLocaleItems(readSystemLocaleItems());
    QObject::connect(&secondTimer, &SecondTimer::secondBegan, &secondTimer, [this] { zone.refresh(); });
    switching_.setObjectName(QStringLiteral("switching"));
    serialPort.moveToThread(&switching_);
    scheduler.moveToThread(&switching_);
    secondTimer.moveToThread(&switching_);
    switching_.start();
    // The notice comes on this thread, the scheduler takes its locale items from any thread.
    QObject::connect(&localeNotice, &LocaleChangeNotice::changed, &localeNotice,
                     [this] { scheduler.setLocaleItems(readSystemLocaleItems()); });
}

ProgramModel::~ProgramModel() {
    QThread *here = QThread::currentThread();
    // Only an object's own thread may hand it to another.
    callOnThreadOf(secondTimer, [&] {
        serialPort.moveToThread(here);
        scheduler.moveToThread(here);
        secondTimer.moveToThread(here);
    });
    switching_.quit();
    switching_.wait();
}

} // namespace programmateur
