#pragma once

#include "control/person.h"
#include "control/start_options.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace programmateur {

class TScheduleTable;
class TScheduler;
class TSerialPort;
class TSchedulerTimer;

enum class TRunState { Stopped, Running };

// The run control: the start-up sequence, Start and Stop, the stop when the grid is entered, Save and the
// close sequence, and what keeps the program switching without a person: reopening a board that was
// unplugged, and the unattended start. The run state is the scheduler timer's Enabled flag.
//
// A person is reached only through TPerson: the setup dialog (installed as the port's SetupDialog) and the
// error box. Every operation that can fail throws; the window runs each of its handlers through Guard,
// which shows the failure in the error box.
class TRunControl : public QObject {
public:
    TRunControl(TScheduleTable &table, TSerialPort &port, TScheduler &scheduler, TSchedulerTimer &timer);
    ~TRunControl() override;

    // The person who answers the setup dialog and the error boxes; none until the window is there.
    void SetPerson(TPerson *person);
    void SetOptions(const TStartOptions &options) { options_ = options; }
    const TStartOptions &Options() const { return options_; }

    TRunState RunState() const;

    // The start-up sequence: Stop, the headers, the setup dialog, open the port, load the schedule file.
    // With a port given on the command line there is no dialog, and a failure to open or to load goes to
    // standard error: a port that could not be opened is then opened once it appears.
    void StartUp();
    // Runs once the window's first grid entry has stopped the scheduler: with --start, Start and the
    // relay set as the last day's switching times would have left it.
    void AfterStartUp();
    // Hides Start, shows Stop and enables the timer; sends nothing. A run begins afresh: its first tick
    // handles only its own second.
    void Start();
    // Sends the OFF frame, hides Stop, shows Start, disables the timer and turns the indicator red, in
    // either run state.
    void Stop();
    // The keyboard focus entered the grid: Stop.
    void GridEntered();
    // Stop, then write the schedule file.
    void Save();
    // The close sequence: the OFF frame, then the port closed. Afterwards ticks, reconnection and the
    // rest of a start-up do nothing.
    void Close();
    bool Closed() const { return closed_; }

    // Runs a window's handler; a failure ends it and is shown in the error box, whose "Abort" ends the
    // program. Nothing escapes, a failed allocation included.
    void Guard(const std::function<void()> &handler) noexcept;

    // Called with the new run state where Start and Stop switch the buttons.
    std::function<void(TRunState)> OnRunStateChanged;
    // What "Abort" does: close the port and end the process at once with exit code 0.
    std::function<void()> AbortProgram;
    // Where the messages of an unattended run go: a line on standard error.
    std::function<void(const QString &line)> WriteErrorLine;
    // How often a lost or missing port is tried again.
    int ReconnectIntervalMs = 1000;
    bool Reconnecting() const { return reconnect_.isActive(); }

private:
    void Tick() noexcept;
    void Fail(const char *message) noexcept;
    void DeviceLost(const QString &message);
    void StartReconnecting();
    void TryReconnect();
    void ShowRunButtons(TRunState state);
    bool Unattended() const { return options_.Port.has_value(); }

    TScheduleTable &table_;
    TSerialPort &port_;
    TScheduler &scheduler_;
    TSchedulerTimer &timer_;
    TPerson *person_ = nullptr;
    TStartOptions options_;
    QTimer reconnect_;
    bool closed_ = false;
    // A failing tick is shown once per Start, not once a second behind its own box.
    bool tickFailureShown_ = false;
    // A device lost again while the box of the last loss is open gets no second box.
    bool lossBoxOpen_ = false;
};

} // namespace programmateur
