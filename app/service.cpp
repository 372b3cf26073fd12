#include "app/service.h"

#include "control/relay_status.h"
#include "schedule/schedule_file.h"
#include "system/standard_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <new>

namespace programmateur {

namespace {

QString SignalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGQUIT:
        return QStringLiteral("SIGQUIT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return "signal " + QString::number(signal);
    }
}

// Why the schedule file could not be read, as far as the file system tells.
QString ReadFailureReason(const QString &path) {
    const QFileInfo file(path);
    if (!file.exists())
        return QStringLiteral("it does not exist");
    if (!file.isFile())
        return QStringLiteral("it is not a regular file");
    return QStringLiteral("it cannot be read, or another program is writing it");
}

} // namespace

TService::TService(TProgram &program, const TServiceOptions &options, const QString &version)
    : program_(program), options_(options), version_(version),
      schedulePath_(QDir::current().absoluteFilePath(ScheduleFileName)), watch_(schedulePath_) {
    TStartOptions start;
    start.Port = options_.Port;
    start.Start = true;
    program_.RunControl.SetOptions(start);

    // Every switching is a line of the journal; the lines reach this thread after the fact, so that a
    // journal slow to read holds up no switching.
    connect(&program_.Scheduler, &TScheduler::HistoryAppended, this, [this](const QStringList &lines) {
        for (const QString &line : lines)
            WriteLogLine(TLogPriority::Notice, line);
        UpdateStatus();
    });
    connect(&program_.Scheduler, &TScheduler::RelayStateChanged, this, [this] { UpdateStatus(); });
    connect(&program_.Scheduler, &TScheduler::ModeChanged, this, [this] { UpdateStatus(); });
    connect(&program_.RunControl, &TRunControl::ReconnectingChanged, this, [this] { UpdateStatus(); });
    connect(&signals_, &TCloseSignals::Received, this, &TService::Stop);
    connect(&signals_, &TCloseSignals::ReloadRequested, this, [this] { Reload(TReloadCause::Signal); });
    connect(&watch_, &TScheduleWatch::Changed, this, [this] { Reload(TReloadCause::FileChanged); });

    if (const auto interval = notifier_.WatchdogInterval()) {
        // From the switching thread itself, at each boundary of the second: a thread that stops ticking
        // stops pinging.
        connect(
            &program_.T1, &TSecondTimer::SecondBegan, &program_.T1, [] { TSystemdNotifier::PingWatchdog(); },
            Qt::DirectConnection);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*interval).count();
        if (ms < 2000)
            WriteLogLine(TLogPriority::Warning,
                         QString("The watchdog's interval is %1 ms: the service pings it once a second, at "
                                 "each tick, so a tick a little late may have systemd restart it. Set "
                                 "WatchdogSec to 2 s or more.")
                             .arg(ms));
    }
}

void TService::Start() {
    TRunControl &control = program_.RunControl;
    // The window's start-up with --port and --start: without a person, every failure is a line.
    control.Guard([&] { control.StartUp({}); });
    control.Guard([&] { control.AfterStartUp(); });
    started_ = true;
    status_ = StatusNow();
    WriteLogLine(TLogPriority::Info, QString("programmateurd %1 started on port %2 with the table %3: %4.")
                                         .arg(version_, options_.Port, schedulePath_, status_));
    notifier_.Ready(status_);
}

void TService::Reload(TReloadCause cause) {
    if (!started_ || stopping_)
        return;
    const QString on = cause == TReloadCause::Signal ? QStringLiteral(" on SIGHUP") : QString();
    notifier_.Reloading();
    try {
        const bool changed = program_.RunControl.Reload();
        if (changed || cause == TReloadCause::Signal) {
            status_ = StatusNow();
            WriteLogLine(TLogPriority::Info,
                         changed ? QString("Reloaded %1%2: %3.").arg(schedulePath_, on, status_)
                                 : QString("Reloaded %1%2: the table is unchanged.").arg(schedulePath_, on));
        }
    } catch (const std::bad_alloc &) {
        WriteLogLine(TLogPriority::Error, "Could not reload " + schedulePath_ + on +
                                              ": not enough memory; the table loaded before is kept.");
    } catch (const EFOpenError &) {
        WriteLogLine(TLogPriority::Error, "Could not reload " + schedulePath_ + on + ": " +
                                              ReadFailureReason(schedulePath_) +
                                              "; the table loaded before is kept.");
    } catch (const std::exception &failure) {
        WriteLogLine(TLogPriority::Error, "Could not reload " + schedulePath_ + on + ": " +
                                              FailureSentence(QString::fromUtf8(failure.what())) +
                                              " The table loaded before is kept.");
    }
    status_ = StatusNow();
    notifier_.Ready(status_);
}

void TService::Stop(int signal) {
    if (stopping_)
        return;
    stopping_ = true;
    notifier_.Stopping();
    TRunControl &control = program_.RunControl;
    const bool boardPresent = !control.Reconnecting();
    control.Guard([&] { control.Close(); });
    // The switchings are over: what the last of them handed on to this thread (its journal line, what the
    // remote control publishes) goes out before the last line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    WriteLogLine(TLogPriority::Info, boardPresent ? "Stopped on " + SignalName(signal) + ": relay OFF."
                                                  : "Stopped on " + SignalName(signal) + ".");
    QCoreApplication::exit(0);
}

QString TService::StatusNow() const {
    QString status = RelayStatusText(program_.Scheduler, FloorDiv(SystemClock().WallMs(), 1000));
    if (program_.RunControl.Reconnecting())
        status += "; port " + options_.Port + " missing, tried again each second";
    return status;
}

void TService::UpdateStatus() {
    if (!started_ || stopping_)
        return;
    const QString status = StatusNow();
    if (status == status_)
        return;
    status_ = status;
    notifier_.Status(status_);
}

} // namespace programmateur
