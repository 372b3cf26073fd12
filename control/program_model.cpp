#include "control/program_model.h"

#include "system/thread_call.h"
#include "time/locale_items.h"

namespace programmateur {

ProgramModel::ProgramModel(SerialPort &port, SwitchingTimer &timer, const Clock &clock, Threads threads)
    : port_(port), timer_(timer), clock_(clock), threads_(threads), scheduler_(schedule_, port_, clock_),
      runControl_(tables_, schedule_, port_, scheduler_, timer_) {
    schedule_.setLocaleItems(readSystemLocaleItems());
    QObject::connect(&timer_, &SwitchingTimer::secondBegan, &timer_, [this] { zone_.refresh(); });
    // The notice comes on this thread; the schedule takes its locale items from any thread.
    QObject::connect(&localeNotice_, &LocaleChangeNotice::changed, &localeNotice_,
                     [this] { schedule_.setLocaleItems(readSystemLocaleItems()); });
    if (threads == Threads::One)
        return;
    switchingThread_.setObjectName(QStringLiteral("switching"));
    // Started before anything is handed to it: where it cannot start, everything stays on this thread,
    // which the program can still end from.
    switchingThread_.start();
    if (!switchingThread_.isRunning())
        return;
    port_.moveToThread(&switchingThread_);
    scheduler_.moveToThread(&switchingThread_);
    timer_.moveToThread(&switchingThread_);
}

bool ProgramModel::threadsStarted() const {
    return threads_ == Threads::One || switchingThread_.isRunning();
}

ProgramModel::~ProgramModel() {
    if (!switchingThread_.isRunning())
        return;
    QThread *here = QThread::currentThread();
    // Only an object's own thread may hand it to another.
    callOnThreadOf(timer_, [&] {
        port_.moveToThread(here);
        scheduler_.moveToThread(here);
        timer_.moveToThread(here);
    });
    switchingThread_.quit();
    switchingThread_.wait();
}

} // namespace programmateur
