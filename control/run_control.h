#pragma once

#include "control/start_options.h"
#include "relay/serial_port.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace programmateur {

class TScheduleTable;
class TScheduler;
class TSchedulerTimer;

enum class TRunState { Stopped, Running };

// A failure's message as a sentence: followed by a full stop unless it is empty or already ends with one.
QString FailureSentence(const QString &message);

// The run control: the start-up sequence, Start and Stop, the stop when the grid is entered, Save and the
// close sequence, and what keeps the program switching without a person: reopening a board that was
// unplugged, and the unattended start. The run state is the scheduler timer's Enabled flag.
//
// A person is reached only through the setup dialog that StartUp is given and through ErrorBoxNeeded.
// Every operation that can fail throws; the window runs each of its handlers through Guard, which reports
// the failure.
class TRunControl : public QObject {
    Q_OBJECT

public:
    TRunControl(TScheduleTable &table, TSerialPort &port, TScheduler &scheduler, TSchedulerTimer &timer);

    void SetOptions(const TStartOptions &options) { options_ = options; }
    const TStartOptions &Options() const { return options_; }

    TRunState RunState() const;

    // The start-up sequence: Stop, the headers, the setup dialog, open the port, load the schedule file.
    // With a port given on the command line there is no dialog, and a failure to open or to load goes to
    // standard error: a port that could not be opened is then opened once it appears.
    void StartUp(const TSetupDialog &setupDialog);
    // Runs once the window's first grid entry has stopped the scheduler: with --start, Start and the
    // relay set as the last day's switching times would have left it.
    void AfterStartUp();
    // Enables the timer and reports the running state; sends nothing. A run begins afresh: its first tick
    // handles only its own second.
    void Start();
    // Sends the OFF frame, reports the stopped state, disables the timer and sets the relay state to Off,
    // in either run state.
    void Stop();
    // The keyboard focus entered the grid: Stop.
    void GridEntered();
    // Stop, then write the schedule file.
    void Save();
    // The close sequence: the OFF frame, then the port closed. Afterwards ticks, reconnection and the
    // rest of a start-up do nothing.
    void Close();
    bool Closed() const { return closed_; }
    // What "Abort" in the error box does: closes the port and ends the process at once with exit code 0.
    [[noreturn]] void Abort();

    // Runs a window's handler; a failure ends it and is reported: to the receiver of ErrorBoxNeeded, or,
    // where there is none, as a line on standard error. Nothing escapes, a failed allocation included.
    void Guard(const std::function<void()> &handler) noexcept;

    // How often a lost or missing port is tried again.
    int ReconnectIntervalMs = 1000;
    bool Reconnecting() const { return reconnect_.isActive(); }

signals:
    // Start and Stop report the run state they leave, also where it was already so.
    void RunStateChanged(programmateur::TRunState state);
    // A failure for the error box; its receiver shows the box before it returns, and calls Abort when the
    // person chooses "Abort".
    void ErrorBoxNeeded(const QString &message);

private:
    void Tick() noexcept;
    void Fail(const char *message) noexcept;
    void DeviceLost(const QString &message);
    void StartReconnecting();
    void TryReconnect();
    bool Unattended() const { return options_.Port.has_value(); }

    TScheduleTable &table_;
    TSerialPort &port_;
    TScheduler &scheduler_;
    TSchedulerTimer &timer_;
    TStartOptions options_;
    QTimer reconnect_;
    bool closed_ = false;
    // A failing tick is shown once per Start, not once a second behind its own box.
    bool tickFailureShown_ = false;
    // A device lost again while the box of the last loss is open gets no second box.
    bool lossBoxOpen_ = false;
};

} // namespace programmateur
