#include "control/run_control.h"

#include "control/scheduler.h"
#include "relay/relay_frames.h"
#include "relay/serial_port.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "system/standard_error.h"
#include "time/scheduler_timer.h"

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
    connect(&timer_, &TSchedulerTimer::OnTimer, this, &TRunControl::Tick);
    reconnect_.callOnTimeout(this, [this] { TryReconnect(); });
    // Reported once the handler whose write found the device gone has ended.
    connect(&port_, &TSerialPort::DeviceLost, this, &TRunControl::DeviceLost, Qt::QueuedConnection);
}

TRunState TRunControl::RunState() const {
    return timer_.Enabled() ? TRunState::Running : TRunState::Stopped;
}

void TRunControl::StartUp(const TSetupDialog &setupDialog) {
    Stop();
    table_.WriteHeaders();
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
        WriteStandardErrorLine(FailureSentence(QString::fromUtf8(failure.what())));
        StartReconnecting();
    }
    // Without a person the table is loaded also when the port is missing: it is opened once it appears.
    try {
        LoadFromCSVFile(table_);
    } catch (const std::exception &failure) {
        WriteStandardErrorLine(FailureSentence(QString::fromUtf8(failure.what())));
    }
}

void TRunControl::AfterStartUp() {
    if (!options_.Start || closed_)
        return;
    Start();
    scheduler_.Resume();
}

void TRunControl::Start() {
    emit RunStateChanged(TRunState::Running);
    if (!timer_.Enabled()) {
        scheduler_.Restart();
        tickFailureShown_ = false;
    }
    timer_.SetEnabled(true);
}

void TRunControl::Stop() {
    port_.WriteData(RelayOffFrame);
    emit RunStateChanged(TRunState::Stopped);
    timer_.SetEnabled(false);
    scheduler_.SetRelayState(TRelayState::Off);
}

void TRunControl::GridEntered() {
    Stop();
}

void TRunControl::Save() {
    Stop();
    SaveToCSVFile(table_);
}

void TRunControl::Close() {
    port_.WriteData(RelayOffFrame);
    closed_ = true;
    reconnect_.stop();
    port_.Close();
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
    try {
        const QString text = QString::fromUtf8(message);
        if (!isSignalConnected(QMetaMethod::fromSignal(&TRunControl::ErrorBoxNeeded))) {
            WriteStandardErrorLine(FailureSentence(text));
            return;
        }
        emit ErrorBoxNeeded(text);
    } catch (...) {
        // No memory was left to build anything: the message goes out as it stands.
        WriteStandardErrorLine(message);
    }
}

void TRunControl::Tick() noexcept {
    if (closed_)
        return;
    try {
        scheduler_.Tick();
    } catch (const std::exception &failure) {
        if (!tickFailureShown_) {
            tickFailureShown_ = true;
            Fail(failure.what());
        }
    } catch (...) {
        Fail("");
    }
}

void TRunControl::DeviceLost(const QString &message) {
    if (closed_)
        return;
    StartReconnecting();
    if (Unattended()) {
        WriteStandardErrorLine(FailureSentence(message));
        return;
    }
    if (lossBoxOpen_)
        return;
    lossBoxOpen_ = true;
    Fail(message.toUtf8().constData());
    lossBoxOpen_ = false;
}

void TRunControl::StartReconnecting() {
    if (!closed_ && !reconnect_.isActive())
        reconnect_.start(ReconnectIntervalMs);
}

void TRunControl::TryReconnect() {
    if (closed_ || port_.Active()) {
        reconnect_.stop();
        return;
    }
    try {
        port_.Open();
    } catch (const std::exception &) {
        return; // not back yet
    }
    reconnect_.stop();
    WriteStandardErrorLine("Reopened device " + TSerialPort::DevicePath(port_.Device) + ".");
    // The relay is set back to the state the program last gave it.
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
}

} // namespace programmateur
