#include "control/run_control.h"

#include "control/scheduler.h"
#include "relay/relay_frames.h"
#include "relay/serial_port.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "system/standard_error.h"
#include "system/thread_call.h"
#include "time/scheduler_timer.h"

#include <QFile>
#include <QMetaMethod>

#include <cstdlib>
#include <exception>

namespace programmateur {

QString FailureSentence(const QString &message) {
    if (message.isEmpty() || message.endsWith(u'.'))
        return message;
    return message + u'.';
}

TRunControl::TRunControl(TScheduleTable &table, TSerialPort &port, TScheduler &scheduler,
                         TSchedulerTimer &timer)
    : table_(table), port_(port), scheduler_(scheduler), timer_(timer) {
    connect(
        &timer_, &TSchedulerTimer::OnTimer, &timer_, [this] { Tick(); }, Qt::DirectConnection);
    connect(this, &TRunControl::TickFailed, this, &TRunControl::ReportTickFailure);
    // Written on this thread: a file's write may take a while, and the switching thread waits for nothing.
    connect(&scheduler_, &TScheduler::ModeChanged, this, &TRunControl::KeepMode);
    reconnect_.callOnTimeout(this, [this] { TryReconnect(); });
    // Reported once the handler whose write found the device gone has ended.
    connect(&port_, &TSerialPort::DeviceLost, this, &TRunControl::DeviceLost, Qt::QueuedConnection);
    connect(&port_, &TSerialPort::WriteStalled, this, &TRunControl::WriteStalled, Qt::QueuedConnection);
    connect(
        &port_, &TSerialPort::WriteResumed, this,
        [this](const QString &message) {
            if (!closed_)
                WriteLogLine(TLogPriority::Warning, message + u'.');
        },
        Qt::QueuedConnection);
}

TRunState TRunControl::RunState() const {
    return CallOnThreadOf(timer_, [this] { return timer_.Enabled(); }) ? TRunState::Running
                                                                       : TRunState::Stopped;
}

void TRunControl::StartUp(const TSetupDialog &setupDialog) {
    Stop();
    offDeferred_ = options_.Start;
    // An edit leaves the mode to the program that switches: it neither reads nor writes the state file.
    if (!options_.Edit)
        LoadMode();
    table_.WriteHeaders();
    if (options_.Edit) {
        // The port stays closed, free for the program that switches with this table.
        LoadFromCSVFile(table_);
        return;
    }
    if (!Unattended()) {
        port_.ShowSetupDialog(setupDialog);
        // A close request that came while the dialog was open ends the start-up here.
        if (closed_)
            return;
        port_.Open();
        LoadFromCSVFile(table_);
        return;
    }
    port_.Device = *options_.Port;
    try {
        port_.Open();
    } catch (const std::exception &failure) {
        WriteLogLine(TLogPriority::Error, FailureSentence(QString::fromUtf8(failure.what())));
        StartReconnecting();
    }
    // Without a person the table is loaded also when the port is missing: it is opened once it appears.
    try {
        LoadFromCSVFile(table_);
    } catch (const std::exception &failure) {
        WriteLogLine(TLogPriority::Error, FailureSentence(QString::fromUtf8(failure.what())));
    }
}

void TRunControl::AfterStartUp() {
    offDeferred_ = false;
    if (closed_)
        return;
    startedUp_ = true;
    emit StartUpEnded();
    if (!options_.Start)
        return;
    emit RunStateChanged(TRunState::Running);
    if (EnableTimer(true))
        tickFailureShown_ = false;
}

void TRunControl::Start() {
    emit RunStateChanged(TRunState::Running);
    if (EnableTimer(false))
        tickFailureShown_ = false;
}

bool TRunControl::EnableTimer(bool resume) {
    return CallOnThreadOf(timer_, [&] {
        const bool wasDisabled = !timer_.Enabled();
        if (wasDisabled)
            scheduler_.Restart();
        timer_.SetEnabled(true);
        // An override in force sends its frame; in Auto a Start sends nothing.
        if (!wasDisabled || scheduler_.StartMode())
            return wasDisabled;
        // The first tick comes at the next boundary, and handles only its own second: the look back
        // covers the seconds up to now, so that no switching is sent twice or missed. The OFF frame held
        // back since the start-up goes out only where the resume sends nothing; the relay state is already
        // Off then.
        if (resume && scheduler_.Resume() == TRelayState::None)
            port_.WriteData(RelayOffFrame);
        return wasDisabled;
    });
}

void TRunControl::SetMode(TOverrideMode mode) {
    if (closed_ || !startedUp_ || options_.Edit)
        return;
    const bool started = CallOnThreadOf(timer_, [&] {
        const bool wasDisabled = !timer_.Enabled();
        if (!wasDisabled && scheduler_.Mode() == mode)
            return false;
        if (wasDisabled) {
            scheduler_.Restart();
            timer_.SetEnabled(true);
        }
        scheduler_.ChangeMode(mode);
        return wasDisabled;
    });
    if (started) {
        tickFailureShown_ = false;
        emit RunStateChanged(TRunState::Running);
    }
}

TOverrideMode TRunControl::Mode() const {
    return scheduler_.Mode();
}

void TRunControl::LoadMode() {
    const TModeFileRead read = ReadModeFile(ModeFilePath);
    if (!read.Problem.isEmpty())
        WriteLogLine(read.Missing ? TLogPriority::Info : TLogPriority::Warning, read.Problem);
    // No file is written for Auto until the mode changes; a damaged file stays as it is until then too:
    // it may be worth a look.
    keptModeText_ = ModeFileText(read.Mode);
    CallOnThreadOf(timer_, [&] { scheduler_.HoldMode(read.Mode.Mode, read.Mode.SinceUtcSecond); });
}

void TRunControl::KeepMode(TOverrideMode mode, qint64 sinceUtcSecond) {
    const std::string text = ModeFileText({mode, sinceUtcSecond});
    if (text == keptModeText_)
        return;
    if (WriteModeFile({mode, sinceUtcSecond}, ModeFilePath)) {
        keptModeText_ = text;
        modeFailureShown_ = false;
        return;
    }
    if (modeFailureShown_)
        return;
    modeFailureShown_ = true;
    ReportFailure(QStringLiteral("Unable to write the mode to file \"%1\": it will not hold after a restart")
                      .arg(QFile::decodeName(ModeFilePath.c_str())));
}

void TRunControl::ReportFailure(const QString &message) {
    if (Unattended())
        WriteLogLine(TLogPriority::Error, FailureSentence(message));
    else
        Fail(message.toUtf8().constData());
}

void TRunControl::Stop() {
    // No tick comes between the OFF frame and the timer's stop.
    const bool sendOff = !offDeferred_;
    CallOnThreadOf(timer_, [this, sendOff] {
        if (sendOff)
            port_.WriteData(RelayOffFrame);
        timer_.SetEnabled(false);
        scheduler_.SetRelayState(TRelayState::Off);
    });
    emit RunStateChanged(TRunState::Stopped);
}

void TRunControl::GridEntered() {
    Stop();
}

void TRunControl::Save() {
    Stop();
    SaveToCSVFile(table_);
}

bool TRunControl::Reload() {
    // A table of its own, as the start-up's before its load: a failure leaves the table in place alone.
    TScheduleTable loaded;
    loaded.WriteHeaders();
    LoadFromCSVFile(loaded);
    if (loaded == table_)
        return false;
    table_ = std::move(loaded);
    // The new table's failure, if it has one, is reported once.
    tickFailureShown_ = false;
    // A tick may come between the table put in place and this: it acts by the new table, and the state
    // below covers its second.
    CallOnThreadOf(timer_, [this] {
        if (closed_ || !timer_.Enabled())
            return;
        Tick();
        scheduler_.Reconcile();
    });
    return true;
}

void TRunControl::Close() {
    reconnect_.stop();
    // The OFF frame is the last: a tick after it finds the run control closed.
    CallOnThreadOf(timer_, [this] {
        port_.WriteData(RelayOffFrame);
        closed_ = true;
        port_.Close();
    });
}

void TRunControl::Abort() {
    port_.Close();
    std::_Exit(0);
}

void TRunControl::Guard(const std::function<void()> &handler) noexcept {
    try {
        handler();
    } catch (const std::exception &failure) {
        Fail(failure.what());
    } catch (...) {
        Fail("");
    }
}

void TRunControl::Fail(const char *message) noexcept {
    if (!isSignalConnected(QMetaMethod::fromSignal(&TRunControl::ErrorBoxNeeded))) {
        WriteFailureLine(message);
        return;
    }
    try {
        emit ErrorBoxNeeded(QString::fromUtf8(message));
    } catch (...) {
        WriteLogLine(TLogPriority::Error, message);
    }
}

void TRunControl::WriteFailureLine(const char *message) noexcept {
    try {
        WriteLogLine(TLogPriority::Error, FailureSentence(QString::fromUtf8(message)));
    } catch (...) {
        // No memory was left to build anything: the message goes out as it stands.
        WriteLogLine(TLogPriority::Error, message);
    }
}

void TRunControl::Tick() noexcept {
    if (closed_)
        return;
    try {
        scheduler_.Tick();
    } catch (const std::exception &failure) {
        try {
            emit TickFailed(QString::fromUtf8(failure.what()));
        } catch (...) {
            WriteLogLine(TLogPriority::Error, failure.what());
        }
    } catch (...) {
        emit TickFailed(QString());
    }
}

void TRunControl::ReportTickFailure(const QString &message) {
    // Shown once per Start, not once a second behind its own box.
    if (tickFailureShown_ || closed_)
        return;
    tickFailureShown_ = true;
    const QByteArray text = message.toUtf8();
    // Nobody may be there to answer a box: the line leaves the program switching.
    if (Unattended())
        WriteFailureLine(text.constData());
    else
        Fail(text.constData());
}

void TRunControl::DeviceLost(const QString &message) {
    if (closed_)
        return;
    StartReconnecting();
    ReportBoardFailure(message);
}

void TRunControl::WriteStalled(const QString &message) {
    if (!closed_)
        ReportBoardFailure(message);
}

void TRunControl::ReportBoardFailure(const QString &message) {
    if (Unattended()) {
        WriteLogLine(TLogPriority::Warning, FailureSentence(message));
        return;
    }
    if (boardBoxOpen_)
        return;
    boardBoxOpen_ = true;
    Fail(message.toUtf8().constData());
    boardBoxOpen_ = false;
}

void TRunControl::StartReconnecting() {
    if (closed_ || reconnect_.isActive())
        return;
    reconnect_.start(ReconnectIntervalMs);
    emit ReconnectingChanged(true);
}

void TRunControl::StopReconnecting() {
    reconnect_.stop();
    emit ReconnectingChanged(false);
}

void TRunControl::TryReconnect() {
    if (closed_ || port_.Active()) {
        StopReconnecting();
        return;
    }
    try {
        port_.Open();
    } catch (const std::exception &) {
        return; // not back yet
    }
    StopReconnecting();
    WriteLogLine(TLogPriority::Warning, "Reopened device " + TSerialPort::DevicePath(port_.Device) + ".");
    // The relay is set back to the state the program last gave it, with no tick in between.
    CallOnThreadOf(timer_, [this] {
        switch (scheduler_.RelayState()) {
        case TRelayState::On:
            port_.WriteData(RelayOnFrame);
            break;
        case TRelayState::Off:
            port_.WriteData(RelayOffFrame);
            break;
        case TRelayState::None:
            break;
        }
    });
}

} // namespace programmateur
