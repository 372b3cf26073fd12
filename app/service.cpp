#include "app/service.h"

#include "app/relay_status.h"
#include "schedule/schedule_file.h"
#include "system/error.h"
#include "system/log.h"
#include "system/thread_call.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cerrno>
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
    case SIGALRM:
        return QStringLiteral("SIGALRM");
    case SIGVTALRM:
        return QStringLiteral("SIGVTALRM");
    case SIGPROF:
        return QStringLiteral("SIGPROF");
    default:
        return "signal " + QString::number(signal);
    }
}

// What a table without a time that can act holds, in words; empty for a table with one.
QString withoutActingTimes(const Schedule::Facts &facts) {
    if (facts.actingTimes > 0)
        return {};
    if (facts.columns == 0)
        return QStringLiteral("the table is empty");
    if (facts.rows == 0)
        return QStringLiteral("the table has no row");
    const bool one = facts.rows == 1;
    const QString rows = one ? QStringLiteral("its row") : QString("its %1 rows").arg(facts.rows);
    if (facts.columns == 1)
        return "the table has one column: " + rows + (one ? " has" : " have") +
               " no end time, and nothing switches";
    return rows + (one ? " holds" : " hold") + " no time that can act";
}

// A relay's table file, in the working directory.
QString tablePath(int relay) {
    return QDir::current().absoluteFilePath(QString::fromStdString(scheduleFileName(relay)));
}

// The files whose change reloads: every relay's table file, there or not yet, and the holiday file.
QStringList watchedPaths() {
    QStringList paths;
    for (int relay = 1; relay <= MaxRelays; ++relay)
        paths << tablePath(relay);
    return paths << QDir::current().absoluteFilePath(QString::fromUtf8(HolidayFileName));
}

// withoutActingTimes for the driven relays: relay 1's alone, or each table's that holds none after its
// file's name.
QString withoutActingTimes(const Schedule &schedule) {
    const std::vector<int> relays = schedule.relays();
    if (relays.size() == 1)
        return withoutActingTimes(schedule.facts(1));
    QStringList tables;
    for (const int relay : relays)
        if (const QString nothing = withoutActingTimes(schedule.facts(relay)); !nothing.isEmpty())
            tables << QString::fromStdString(scheduleFileName(relay)) + ": " + nothing;
    return tables.join(QStringLiteral("; "));
}

} // namespace

Service::Service(ProgramModel &program, const ServiceOptions &options, const QString &version)
    : program_(program), options_(options), version_(version),
      schedulePath_(QDir::current().absoluteFilePath(ScheduleFileName)), watch_(watchedPaths()) {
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
    connect(&program_.runControl(), &RunControl::problemsChanged, this, [this] { updateStatus(); });
    connect(&signals_, &CloseSignals::received, this, &Service::stop);
    connect(&signals_, &CloseSignals::reloadRequested, this, [this] { reload(ReloadCause::Signal); });
    connect(&watch_, &ScheduleWatch::changed, this,
            [this](const QStringList &paths) { reload(ReloadCause::FileChanged, paths); });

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

QString Service::failure() const {
    if (!signals_.failure().isEmpty())
        return "Could not listen for the close signals: " + signals_.failure();
    return notifier_.failure();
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
    // With other relays driven, their tables are named too.
    QStringList tables;
    for (const int relay : program_.schedule().relays())
        tables << tablePath(relay);
    const QString started = QString("programmateurd %1 started on port %2 with the %3 %4")
                                .arg(version_, options_.port,
                                     tables.size() == 1 ? QStringLiteral("table") : QStringLiteral("tables"),
                                     tables.join(QStringLiteral(", ")));
    const QString nothing = withoutActingTimes(program_.schedule());
    if (nothing.isEmpty())
        writeLogLine(LogPriority::Info, started + ": " + status_ + ".");
    else
        writeLogLine(LogPriority::Warning, started + ": " + nothing + "; " + status_ + ".");
    logNeverActingCells();
    notifier_.ready(status_);
}

void Service::logNeverActingCells() {
    const Schedule &schedule = program_.schedule();
    for (const int relay : schedule.relays()) {
        const QString cells = neverActingCellsLine(schedule.facts(relay), tablePath(relay));
        if (!cells.isEmpty())
            writeLogLine(LogPriority::Warning, cells);
    }
}

void Service::reload(ReloadCause cause, const QStringList &changedPaths) {
    if (!started_ || stopping_)
        return;
    const QString on = cause == ReloadCause::Signal ? QStringLiteral(" on SIGHUP") : QString();
    // What the reload line names: the files that changed, or relay 1's table, which every reload reads.
    const QString reloaded = cause == ReloadCause::FileChanged && !changedPaths.isEmpty()
                                 ? changedPaths.join(QStringLiteral(", "))
                                 : schedulePath_;
    notifier_.reloading();
    try {
        const bool changed = program_.runControl().reload();
        if (changed) {
            status_ = statusNow();
            // A table that switches nothing is worth a look: it may be a mistake, or a file half written.
            const QString nothing = withoutActingTimes(program_.schedule());
            if (nothing.isEmpty())
                writeLogLine(LogPriority::Info, QString("Reloaded %1%2: %3.").arg(reloaded, on, status_));
            else
                writeLogLine(LogPriority::Warning,
                             QString("Reloaded %1%2: %3; %4.").arg(reloaded, on, nothing, status_));
        } else if (cause == ReloadCause::Signal) {
            writeLogLine(LogPriority::Info,
                         QString("Reloaded %1%2: the table is unchanged.").arg(schedulePath_, on));
        }
        if (changed || cause == ReloadCause::Signal)
            logNeverActingCells();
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
    RunControl::CloseOutcome outcome = RunControl::CloseOutcome::NoPort;
    control.guard([&] { outcome = control.close(); });
    // The switchings are over: what the last of them handed on to this thread (its journal line, what the
    // remote control publishes) goes out before the last line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    const QString stopped = "Stopped on " + signalName(signal);
    switch (outcome) {
    case RunControl::CloseOutcome::OffSent:
        writeLogLine(LogPriority::Info, stopped + ": relay OFF.");
        break;
    case RunControl::CloseOutcome::OffDiscarded:
        writeLogLine(LogPriority::Warning,
                     stopped + ": the OFF frame did not leave; the relay may still be ON.");
        break;
    case RunControl::CloseOutcome::NoPort:
        writeLogLine(LogPriority::Info, stopped + ".");
        break;
    }
    QCoreApplication::exit(0);
}

QString Service::statusNow() const {
    const RunControl &control = program_.runControl();
    QString status =
        relaysStatusText(program_.scheduler(), program_.schedule(), floorDiv(systemClock().wallMs(), 1000));
    if (control.reconnecting()) {
        const QString problem = control.portProblem();
        // A missing port is the usual case (a board unplugged); any other reason is named.
        if (problem.isEmpty() || problem == QString::fromStdString(errnoText(ENOENT)))
            status += "; port " + options_.port + " missing, tried again each second";
        else
            status +=
                "; port " + options_.port + " cannot be opened (" + problem + "), tried again each second";
    }
    if (!control.tableProblem().isEmpty())
        status += "; " + QString::fromUtf8(ScheduleFileName) + " could not be read (" +
                  control.tableProblem() + ")";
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
