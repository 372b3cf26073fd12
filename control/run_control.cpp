#include "control/run_control.h"

#include "control/schedule.h"
#include "control/scheduler.h"
#include "relay/relay_frames.h"
#include "relay/serial_port.h"
#include "schedule/file_system.h"
#include "schedule/holidays.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "system/file_name.h"
#include "system/log.h"
#include "system/thread_call.h"
#include "time/switching_timer.h"

#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <exception>

namespace programmateur {

RunControl::RunControl(std::array<ScheduleTable, MaxRelays> &tables, Schedule &schedule, SerialPort &port,
                       Scheduler &scheduler, SwitchingTimer &timer)
    : tables_(tables), table_(tables[0]), schedule_(schedule), port_(port), scheduler_(scheduler),
      timer_(timer) {
    for (const ScheduleTable &table : tables_)
        tableEdits_.push_back(std::make_unique<TableEdits>(table));
    connect(
        &timer_, &SwitchingTimer::timeout, &timer_, [this] { tick(); }, Qt::DirectConnection);
    connect(this, &RunControl::tickFailed, this, &RunControl::reportTickFailure);
    // Written on this thread: a file's write may take a while, and the switching thread waits for nothing.
    connect(&scheduler_, &Scheduler::modeChanged, this, &RunControl::keepMode);
    reconnect_.callOnTimeout(this, [this] { tryReconnect(); });
    // Reported once the handler whose write found the device gone has ended.
    connect(&port_, &SerialPort::deviceLost, this, &RunControl::deviceLost, Qt::QueuedConnection);
    connect(&port_, &SerialPort::writeStalled, this, &RunControl::writeStalled, Qt::QueuedConnection);
    connect(
        &port_, &SerialPort::writeResumed, this,
        [this](const QString &message) {
            if (!closed_)
                writeLogLine(LogPriority::Warning, message + u'.');
        },
        Qt::QueuedConnection);
}

RunState RunControl::runState() const {
    return callOnThreadOf(timer_, [this] { return timer_.enabled(); }) ? RunState::Running
                                                                       : RunState::Stopped;
}

void RunControl::setReporter(Reporter *reporter) {
    reporter_ = reporter;
}

void RunControl::startUp() {
    stop();
    offDeferred_ = options_.start;
    // An edit leaves the mode to the program that switches: it neither reads nor writes the state file.
    if (!options_.edit)
        loadMode();
    table_.writeHeaders();
    // What the start-up shows is no edit of a person's, whether or not the file is loaded after it.
    tableEdits_.front()->markUnedited();
    if (options_.edit) {
        // The port stays closed, free for the program that switches with this table.
        loadTable();
        return;
    }
    if (!options_.port) {
        port_.showSetupDialog(
            [this](SerialSettings &settings) { return reporter().askSerialSettings(settings); });
        // A close request that came while the dialog was open ends the start-up here.
        if (closed_)
            return;
        port_.open();
        loadTable();
        return;
    }
    // A port given on the command line: no dialog, and the start-up goes on whatever fails.
    port_.device = *options_.port;
    try {
        port_.open();
    } catch (const std::exception &failure) {
        const Failure failed = Failure::of(failure, FailureOrigin::Running);
        setPortProblem(failed.reason);
        reportRunning(failed);
        startReconnecting();
    }
    // With a port given the table is loaded also when the port is missing: it is opened once it appears.
    try {
        loadTable();
    } catch (const std::exception &failure) {
        const Failure failed = Failure::of(failure, FailureOrigin::Running);
        tableProblem_ = failed.reason.isEmpty() ? failed.message : failed.reason;
        reportRunning(failed);
    }
}

void RunControl::afterStartUp() {
    offDeferred_ = false;
    if (closed_)
        return;
    startedUp_ = true;
    emit startUpEnded();
    if (!options_.start)
        return;
    emit runStateChanged(RunState::Running);
    if (enableTimer(true))
        tickFailureShown_ = false;
}

void RunControl::start() {
    emit runStateChanged(RunState::Running);
    if (enableTimer(false))
        tickFailureShown_ = false;
}

bool RunControl::enableTimer(bool resume) {
    return callOnThreadOf(timer_, [&] {
        const bool wasDisabled = !timer_.enabled();
        if (wasDisabled)
            scheduler_.restart();
        timer_.setEnabled(true);
        // An override in force sends its frame; in Auto a start sends nothing.
        if (!wasDisabled)
            return false;
        // An override in force sends its frame; in Auto a start sends nothing.
        scheduler_.startMode();
        if (!resume)
            return true;
        // The first tick comes at the next boundary, and handles only its own second: the look back
        // covers the seconds up to now, so that no switching is sent twice or missed. The OFF frame held
        // back since the start-up goes out only where the resume sends nothing; the relay state is already
        // Off then.
        for (const RelayCommand &resumed : scheduler_.resume())
            if (resumed.state == RelayState::None)
                port_.writeFrame(relayFrame(resumed.relay, false));
        return true;
    });
}

void RunControl::setMode(OverrideMode mode, int relay) {
    if (closed_ || !startedUp_ || options_.edit || !schedule_.isDriven(relay))
        return;
    const bool started = callOnThreadOf(timer_, [&] {
        const bool wasDisabled = !timer_.enabled();
        if (!wasDisabled && scheduler_.mode(relay) == mode)
            return false;
        if (wasDisabled) {
            scheduler_.restart();
            timer_.setEnabled(true);
        }
        scheduler_.changeMode(mode, relay);
        return wasDisabled;
    });
    if (started) {
        tickFailureShown_ = false;
        emit runStateChanged(RunState::Running);
    }
}

OverrideMode RunControl::mode(int relay) const {
    return scheduler_.mode(relay);
}

void RunControl::loadMode() {
    const StateFileRead read = readStateFile(modeFilePath);
    if (!read.problem.isEmpty())
        writeLogLine(LogPriority::Warning, read.problem);
    // No file is written for Auto until a mode changes; a damaged file stays as it is until then too:
    // it may be worth a look.
    keptModes_ = read.modes;
    keptModeText_ = stateFileText(read.modes);
    callOnThreadOf(timer_, [&] {
        for (int relay = 1; relay <= MaxRelays; ++relay)
            scheduler_.holdMode(read.modes.relay(relay).mode, read.modes.relay(relay).sinceUtcSecond, relay);
    });
}

void RunControl::keepMode(int relay, OverrideMode mode, qint64 sinceUtcSecond) {
    keptModes_.relay(relay) = {mode, sinceUtcSecond};
    const std::string text = stateFileText(keptModes_);
    if (text == keptModeText_)
        return;
    try {
        writeStateFile(keptModes_, modeFilePath);
        keptModeText_ = text;
        modeFailureShown_ = false;
        return;
    } catch (const FileAccessError &failure) {
        if (modeFailureShown_)
            return;
        modeFailureShown_ = true;
        reportRunning(
            {FailureKind::ModeWrite, FailureOrigin::Running, LogPriority::Error,
             QStringLiteral("Unable to write the mode to file \"%1\": it will not hold after a restart")
                 .arg(QFile::decodeName(modeFilePath.c_str())),
             QString::fromStdString(failure.reason()), QString::fromStdString(absolutePath(modeFilePath))});
    }
}

void RunControl::stop() {
    // No tick comes between the OFF frame and the timer's stop.
    const bool sendOff = !offDeferred_;
    callOnThreadOf(timer_, [this, sendOff] {
        if (sendOff)
            sendOffToDriven();
        timer_.setEnabled(false);
        for (const int relay : schedule_.relays())
            scheduler_.setRelayState(RelayState::Off, relay);
    });
    emit runStateChanged(RunState::Stopped);
}

void RunControl::gridEntered() {
    stop();
}

void RunControl::save() {
    stop();
    // A file that is there but was not loaded (it could not be read, or the port failed first) holds
    // rows the table shown does not: it is replaced only when a person says so.
    if (!tableLoaded_ && QFileInfo::exists(QString::fromUtf8(ScheduleFileName)) &&
        !reporter().askToReplaceUnloadedFile(QString::fromStdString(absolutePath(ScheduleFileName))))
        return;
    saveScheduleFile(table_);
    tableLoaded_ = true;
    tableEdits_.front()->markUnedited();
    for (const int relay : schedule_.relays()) {
        TableEdits &edits = *tableEdits_[static_cast<std::size_t>(relay - 1)];
        const std::string name = scheduleFileName(relay);
        if (relay == 1 || (!edits.edited() && QFileInfo::exists(QString::fromStdString(name))))
            continue;
        saveScheduleFile(tables_[static_cast<std::size_t>(relay - 1)], name);
        edits.markUnedited();
    }
}

bool RunControl::tableEdited() const {
    for (const int relay : schedule_.relays())
        if (tableEdits_[static_cast<std::size_t>(relay - 1)]->edited())
            return true;
    return false;
}

void RunControl::addRelay(int relay) {
    if (relay < 2 || relay > MaxRelays || schedule_.isDriven(relay))
        return;
    ScheduleTable &table = tables_[static_cast<std::size_t>(relay - 1)];
    if (table.rowCount() == 0 || table.columnCount() < 2)
        table = ScheduleTable();
    if (table.cell(0, 0).empty() && table.cell(1, 0).empty())
        table.writeHeaders();
    schedule_.setDriven(relay, true);
    // The file does not exist yet: the next save writes it.
}

void RunControl::loadTable() {
    loadOtherFiles();
    loadScheduleFile(table_);
    tableLoaded_ = true;
    tableEdits_.front()->markUnedited();
}

bool RunControl::loadOtherFiles() {
    QStringList problems;
    bool changed = false;
    std::vector<int> gone;
    for (int relay = 2; relay <= MaxRelays; ++relay) {
        const std::string name = scheduleFileName(relay);
        ScheduleTable &table = tables_[static_cast<std::size_t>(relay - 1)];
        const bool driven = schedule_.isDriven(relay);
        ScheduleTable loaded;
        loaded.writeHeaders();
        try {
            loadScheduleFile(loaded, name);
        } catch (const FileOpenError &failure) {
            if (failure.missing()) {
                if (driven)
                    gone.push_back(relay);
                continue;
            }
            // A file that cannot be read leaves the relay as it was: driven by the table it had, or not.
            problems << QString::fromUtf8(failure.what()) + ": " + QString::fromStdString(failure.reason());
            continue;
        }
        if (!driven || loaded != table) {
            table = std::move(loaded);
            changed = true;
        }
        tableEdits_[static_cast<std::size_t>(relay - 1)]->markUnedited();
        if (!driven)
            schedule_.setDriven(relay, true);
    }
    if (!gone.empty()) {
        // A relay whose file is gone is switched OFF once, then no frame goes to it.
        callOnThreadOf(timer_, [&] {
            for (const int relay : gone) {
                if (port_.active() && !closed_)
                    port_.writeFrame(relayFrame(relay, false));
                scheduler_.setRelayState(RelayState::Off, relay);
            }
        });
        for (const int relay : gone) {
            schedule_.setDriven(relay, false);
            tables_[static_cast<std::size_t>(relay - 1)] = ScheduleTable(0, 0);
            tableEdits_[static_cast<std::size_t>(relay - 1)]->markUnedited();
        }
        changed = true;
    }

    std::vector<HolidayPeriod> periods;
    try {
        if (std::optional<HolidayFile> read = loadHolidayFile()) {
            for (const HolidayLineError &error : read->errors)
                problems << QStringLiteral("In %1, line %2 is left out: %3")
                                .arg(QString::fromUtf8(HolidayFileName))
                                .arg(error.line)
                                .arg(QString::fromStdString(error.reason));
            periods = std::move(read->periods);
        }
    } catch (const FileOpenError &failure) {
        // The periods in place stay.
        problems << QString::fromUtf8(failure.what()) + ": " + QString::fromStdString(failure.reason());
        periods = schedule_.holidays();
    }
    if (periods != schedule_.holidays()) {
        schedule_.setHolidays(std::move(periods));
        changed = true;
    }
    otherFileProblems_ = problems;
    for (const QString &problem : problems)
        writeLogLine(LogPriority::Warning, problem + u'.');
    return changed;
}

void RunControl::saveHolidays(const std::vector<HolidayPeriod> &periods) {
    saveHolidayFile(periods);
    if (periods == schedule_.holidays())
        return;
    schedule_.setHolidays(periods);
    reconcileRunning();
}

void RunControl::sendOffToDriven() {
    for (const int relay : schedule_.relays())
        port_.writeFrame(relayFrame(relay, false));
}

bool RunControl::reload() {
    const bool othersChanged = loadOtherFiles();
    // A table of its own, as the start-up's before its load: a failure leaves the table in place alone.
    ScheduleTable loaded;
    loaded.writeHeaders();
    try {
        loadScheduleFile(loaded);
    } catch (...) {
        if (othersChanged)
            reconcileRunning();
        throw;
    }
    if (!tableProblem_.isEmpty()) {
        tableProblem_.clear();
        emit problemsChanged();
    }
    tableLoaded_ = true;
    if (loaded == table_) {
        tableEdits_.front()->markUnedited();
        if (othersChanged)
            reconcileRunning();
        return othersChanged;
    }
    table_ = std::move(loaded);
    tableEdits_.front()->markUnedited();
    // The new table's failure, if it has one, is reported once.
    tickFailureShown_ = false;
    reconcileRunning();
    return true;
}

void RunControl::reconcileRunning() {
    // A tick may come between the table put in place and this: it acts by the new table, and the state
    // below covers its second.
    callOnThreadOf(timer_, [this] {
        if (closed_ || !timer_.enabled())
            return;
        tick();
        scheduler_.reconcile();
    });
}

RunControl::CloseOutcome RunControl::close() {
    reconnect_.stop();
    // The OFF frame is the last: a tick after it finds the run control closed.
    const CloseOutcome outcome = callOnThreadOf(timer_, [this] {
        const bool open = port_.active();
        sendOffToDriven();
        closed_ = true;
        const bool left = port_.close();
        for (const int relay : schedule_.relays())
            scheduler_.setRelayState(RelayState::Off, relay);
        return !open ? CloseOutcome::NoPort : left ? CloseOutcome::OffSent : CloseOutcome::OffDiscarded;
    });
    if (outcome == CloseOutcome::OffDiscarded)
        writeLogLine(LogPriority::Warning, "Could not send the OFF frame to device " +
                                               SerialPort::devicePath(port_.device) +
                                               ": the board did not take it; the relay may still be ON.");
    return outcome;
}

void RunControl::abort() {
    port_.close();
    // The lines logged before, the failure's among them, go out before the process ends.
    (void)flushLog(std::chrono::seconds(1));
    std::_Exit(1);
}

void RunControl::guard(const std::function<void()> &operation, Reporter *reporter) noexcept {
    Reporter &to = reporter ? *reporter : this->reporter();
    const char *message = "";
    try {
        try {
            operation();
            return;
        } catch (const std::exception &failure) {
            message = failure.what();
            to.report(Failure::of(failure, FailureOrigin::Action));
        } catch (...) {
            to.report(Failure{});
        }
    } catch (...) {
        // No memory was left to build the report: the message goes out as it stands.
        writeLogLine(LogPriority::Error, message);
    }
}

void RunControl::reportRunning(const Failure &failure) noexcept {
    try {
        reporter().report(failure);
    } catch (...) {
        writeLogLine(failure.priority, failure.message);
    }
}

void RunControl::tick() noexcept {
    if (closed_)
        return;
    try {
        scheduler_.tick();
    } catch (const std::exception &failure) {
        try {
            const auto *error = dynamic_cast<const Error *>(&failure);
            emit tickFailed(QString::fromUtf8(failure.what()),
                            error ? QString::fromStdString(error->reason()) : QString());
        } catch (...) {
            writeLogLine(LogPriority::Error, failure.what());
        }
    } catch (...) {
        emit tickFailed(QString(), QString());
    }
}

void RunControl::reportTickFailure(const QString &message, const QString &reason) {
    // Shown once per start(), not once a second behind its own box.
    if (tickFailureShown_ || closed_)
        return;
    tickFailureShown_ = true;
    reportRunning({FailureKind::CellIndex, FailureOrigin::Running, LogPriority::Error, message, reason, {}});
}

void RunControl::deviceLost(const QString &message) {
    if (closed_)
        return;
    startReconnecting();
    reportRunning({FailureKind::BoardLost, FailureOrigin::Running, LogPriority::Warning, message, {}, {}});
}

void RunControl::writeStalled(const QString &message) {
    if (!closed_)
        reportRunning(
            {FailureKind::BoardStalled, FailureOrigin::Running, LogPriority::Warning, message, {}, {}});
}

void RunControl::startReconnecting() {
    if (closed_ || reconnect_.isActive())
        return;
    reconnect_.start(reconnectIntervalMs);
    emit reconnectingChanged(true);
}

void RunControl::stopReconnecting() {
    reconnect_.stop();
    setPortProblem({});
    emit reconnectingChanged(false);
}

void RunControl::setPortProblem(const QString &reason) {
    if (reason == portProblem_)
        return;
    portProblem_ = reason;
    emit problemsChanged();
}

void RunControl::tryReconnect() {
    if (closed_ || port_.active()) {
        stopReconnecting();
        return;
    }
    try {
        port_.open();
    } catch (const std::exception &failure) {
        // Not back yet; the reason may have changed (the device there, but busy or refused).
        const auto *error = dynamic_cast<const Error *>(&failure);
        setPortProblem(error ? QString::fromStdString(error->reason()) : QString());
        return;
    }
    stopReconnecting();
    writeLogLine(LogPriority::Warning,
                 "Reopened device " + printableFileName(SerialPort::devicePath(port_.device)) + ".");
    // The relays are set back to the states the program last gave them, with no tick in between.
    callOnThreadOf(timer_, [this] {
        for (const int relay : schedule_.relays()) {
            const RelayState state = scheduler_.relayState(relay);
            if (state != RelayState::None)
                port_.writeFrame(relayFrame(relay, state == RelayState::On));
        }
    });
}

} // namespace programmateur
