#include "app/service.h"

#include "app/relay_status.h"
#include "schedule/schedule_file.h"
#include "system/log.h"
#include "system/thread_call.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <csignal>
#include <new>

namespace programmateur {

namespace {

QString signalName(int signal) {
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

} // namespace

Service::Service(ProgramModel &program, const ServiceOptions &options, const QString &version)
    : program_(program), options_(options), version_(version),
      schedulePath_(QDir::current().absoluteFilePath(ScheduleFileName)), watch_(schedulePath_) {
    StartOptions start;
    start.port = options_.port;
    start.start = true;
    program_.runControl().setOptions(start);

    // Every switching is a line of the journal; the lines reach this thread after the fact, so that a
    // journal slow to read holds up no switching.
    connect(&program_.scheduler(), &Scheduler::historyAppended, this, [this](const QStringList &lines) {
        for (const QString &line : lines)
            writeLogLine(LogPriority::Notice, line);
        updateStatus();
    });
    connect(&program_.scheduler(), &Scheduler::relayStateChanged, this, [this] { updateStatus(); });
    connect(&program_.scheduler(), &Scheduler::modeChanged, this, [this] { updateStatus(); });
    connect(&program_.runControl(), &RunControl::reconnectingChanged, this, [this] { updateStatus(); });
    connect(&signals_, &CloseSignals::received, this, &Service::stop);
    connect(&signals_, &CloseSignals::reloadRequested, this, [this] { reload(ReloadCause::Signal); });
    connect(&watch_, &ScheduleWatch::changed, this, [this] { reload(ReloadCause::FileChanged); });

    if (notifier_.watchdogInterval()) {
        // Each loop marks itself alive from a timer of its own: the pings stop when either stops turning.
        const std::chrono::milliseconds every = notifier_.heartbeatInterval();
        auto *mainHeartbeat = new QTimer(this);
        connect(mainHeartbeat, &QTimer::timeout, this,
                [this] { notifier_.markAlive(SystemdNotifier::Loop::Main); });
        mainHeartbeat->start(every);
        callOnThreadOf(program_.timer(), [&] {
            switchingHeartbeat_ = new QTimer(&program_.timer());
            connect(
                switchingHeartbeat_, &QTimer::timeout, switchingHeartbeat_,
                [this] { notifier_.markAlive(SystemdNotifier::Loop::Switching); }, Qt::DirectConnection);
            switchingHeartbeat_->start(every);
        });
    }
}

Service::~Service() {
    // Ends on its own thread, before the notifier it marks.
    if (switchingHeartbeat_)
        callOnThreadOf(program_.timer(), [this] { delete switchingHeartbeat_; });
}

void Service::start() {
    RunControl &control = program_.runControl();
    // The window's start-up with --port and --start: without a person, every failure is a line.
    control.guard([&] { control.startUp(); });
    control.guard([&] { control.afterStartUp(); });
    started_ = true;
    status_ = statusNow();
    writeLogLine(LogPriority::Info, QString("programmateurd %1 started on port %2 with the table %3: %4.")
                                        .arg(version_, options_.port, schedulePath_, status_));
    notifier_.ready(status_);
}

void Service::reload(ReloadCause cause) {
    if (!started_ || stopping_)
        return;
    const QString on = cause == ReloadCause::Signal ? QStringLiteral(" on SIGHUP") : QString();
    notifier_.reloading();
    try {
        const bool changed = program_.runControl().reload();
        if (changed || cause == ReloadCause::Signal) {
            status_ = statusNow();
            writeLogLine(LogPriority::Info,
                         changed ? QString("Reloaded %1%2: %3.").arg(schedulePath_, on, status_)
                                 : QString("Reloaded %1%2: the table is unchanged.").arg(schedulePath_, on));
        }
    } catch (const std::bad_alloc &) {
        writeLogLine(LogPriority::Error, "Could not reload " + schedulePath_ + on +
                                             ": not enough memory; the table loaded before is kept.");
    } catch (const FileOpenError &failure) {
        writeLogLine(LogPriority::Error, "Could not reload " + schedulePath_ + on + ": " +
                                             QString::fromStdString(failure.reason()) +
                                             "; the table loaded before is kept.");
    } catch (const std::exception &failure) {
        writeLogLine(LogPriority::Error, "Could not reload " + schedulePath_ + on + ": " +
                                             failureSentence(QString::fromUtf8(failure.what())) +
                                             " The table loaded before is kept.");
    }
    status_ = statusNow();
    notifier_.ready(status_);
}

void Service::stop(int signal) {
    if (stopping_)
        return;
    stopping_ = true;
    notifier_.stopping();
    RunControl &control = program_.runControl();
    const bool boardPresent = !control.reconnecting();
    control.guard([&] { control.close(); });
    // The switchings are over: what the last of them handed on to this thread (its journal line, what the
    // remote control publishes) goes out before the last line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    writeLogLine(LogPriority::Info, boardPresent ? "Stopped on " + signalName(signal) + ": relay OFF."
                                                 : "Stopped on " + signalName(signal) + ".");
    QCoreApplication::exit(0);
}

QString Service::statusNow() const {
    QString status = relayStatusText(program_.scheduler(), floorDiv(systemClock().wallMs(), 1000));
    if (program_.runControl().reconnecting())
        status += "; port " + options_.port + " missing, tried again each second";
    return status;
}

void Service::updateStatus() {
    if (!started_ || stopping_)
        return;
    const QString status = statusNow();
    if (status == status_)
        return;
    status_ = status;
    notifier_.status(status_);
}

} // namespace programmateur
