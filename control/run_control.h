#pragma once

#include "control/mode_file.h"
#include "control/override_mode.h"
#include "control/start_options.h"
#include "relay/serial_port.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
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
// unplugged, reporting one that stops reading, and the unattended start. The run state is the scheduler
// timer's Enabled flag.
//
// A person is reached only through the setup dialog that StartUp is given and through ErrorBoxNeeded.
// Every operation that can fail throws; the window runs each of its handlers through Guard, which reports
// the failure.
//
// The manual override: the mode is kept across Stop, Save, the grid's entry and restarts (in the state
// file), and acts whenever the scheduler runs. Stop still sends OFF and stops whatever the mode, so that the
// relay is off while the program is stopped; Start (the button, --start) sends the frame of an override in
// force, or ends an until-next one whose table time came while stopped. A mode chosen while stopped starts
// the scheduler, since only a running scheduler obeys it.
//
// Threads: the run control lives on the window's thread, with the table. The port, the scheduler and its
// timer may live on a thread of their own (the switching thread), so that nothing on the window's thread
// can hold up a switching: then the run control does their part of each operation on their thread and
// waits for it, in one piece where a tick must not come in between (Stop's OFF frame and the timer
// disabled; Start's timer enabled and the resumed state). The tick runs on the timer's thread; a failing
// tick is reported on the run control's.
class TRunControl : public QObject {
    Q_OBJECT

public:
    TRunControl(TScheduleTable &table, TSerialPort &port, TScheduler &scheduler, TSchedulerTimer &timer);

    void SetOptions(const TStartOptions &options) { options_ = options; }
    const TStartOptions &Options() const { return options_; }

    TRunState RunState() const;

    // The start-up sequence: Stop, the headers, the setup dialog, open the port, load the schedule file.
    // With a port given on the command line there is no dialog, and a failure to open or to load goes to
    // standard error: a port that could not be opened is then opened once it appears. With --edit there is
    // neither dialog nor port: only the schedule file is loaded.
    void StartUp(const TSetupDialog &setupDialog);
    // Runs once the window's first grid entry has stopped the scheduler: with --start, Start and the
    // relay set as the last day's switching times would have left it, or as the override kept from the
    // last run says. The first frame on the line is then that state: OFF also where no time matched.
    void AfterStartUp();
    // Enables the timer and reports the running state; sends nothing in Auto, the override's frame
    // otherwise. A run begins afresh: its first tick handles only its own second.
    void Start();
    // A person chose a mode (the window's menu, the remote control). While running, a change of mode
    // sends its frame at once and the same mode again does nothing; while stopped, the scheduler starts
    // with it. Before the start-up has ended, after the close, and in an edit (--edit), nothing changes.
    void SetMode(TOverrideMode mode);
    // Whether SetMode would act now.
    bool ModeChoosable() const { return startedUp_ && !closed_ && !options_.Edit; }
    TOverrideMode Mode() const;
    // True once AfterStartUp has run.
    bool StartedUp() const { return startedUp_; }
    // Sends the OFF frame, reports the stopped state, disables the timer and sets the relay state to Off,
    // in either run state. With --start, the Stops between StartUp and AfterStartUp send nothing: a relay
    // that resumes ON sees no OFF pulse.
    void Stop();
    // The keyboard focus entered the grid: Stop.
    void GridEntered();
    // Stop, then write the schedule file.
    void Save();
    // Reads the schedule file again into a table of its own, as the start-up loads it (the headers, then
    // the file), and puts it in place of the table where it differs; returns whether it did. While the
    // timer runs, the relay is then set as the new table's last 24 hours leave it: at most one frame, none
    // where its state does not change. That runs in one piece on the timer's thread, after the seconds due
    // are handled as their tick would handle them, so that every second is acted on once, by the table in
    // place when its tick runs, and the state covers exactly the seconds handled. Throws EFOpenError (the
    // file missing, unreadable, not a regular file, or held by a writer) or std::bad_alloc, leaving the
    // table as it was.
    bool Reload();
    // The close sequence: the OFF frame, then the port closed. Afterwards ticks, reconnection and the
    // rest of a start-up do nothing.
    void Close();
    bool Closed() const { return closed_; }
    // What "Abort" in the error box does: closes the port and ends the process at once with exit code 0.
    [[noreturn]] void Abort();

    // Runs a window's handler; a failure ends it and is reported: to the receiver of ErrorBoxNeeded, or,
    // where there is none, as a line on standard error. Nothing escapes, a failed allocation included.
    void Guard(const std::function<void()> &handler) noexcept;

    // Where the mode is kept, relative to the working directory.
    std::string ModeFilePath = ModeFileName;

    // How often a lost or missing port is tried again.
    int ReconnectIntervalMs = 1000;
    bool Reconnecting() const { return reconnect_.isActive(); }

signals:
    // Start and Stop report the run state they leave, also where it was already so.
    void RunStateChanged(programmateur::TRunState state);
    // A failure for the error box; its receiver shows the box before it returns, and calls Abort when the
    // person chooses "Abort".
    void ErrorBoxNeeded(const QString &message);
    // A tick failed, with this message; emitted on the timer's thread.
    void TickFailed(const QString &message);
    // The start-up sequence has ended (AfterStartUp), whatever its outcome: what the program shows to
    // others may begin.
    void StartUpEnded();
    // The port began or ended being tried again each second: it is missing, or open again.
    void ReconnectingChanged(bool reconnecting);

private:
    // On the timer's thread.
    void Tick() noexcept;
    // A failing tick is reported once per Start: in the error box, or as a line on standard error with a
    // port given on the command line.
    void ReportTickFailure(const QString &message);
    // Enables the timer, and with resume sets the relay as the last day's switching times left it, in one
    // piece on the timer's thread; true when the timer was disabled.
    bool EnableTimer(bool resume);
    // Takes on the mode of the state file.
    void LoadMode();
    // Writes a changed mode to the state file.
    void KeepMode(TOverrideMode mode, qint64 sinceUtcSecond);
    // A failure that leaves the program switching: a line without a person, else the box.
    void ReportFailure(const QString &message);
    void Fail(const char *message) noexcept;
    void WriteFailureLine(const char *message) noexcept;
    void DeviceLost(const QString &message);
    void WriteStalled(const QString &message);
    // A lost board or one that does not read: a line on standard error without a person, else the box.
    void ReportBoardFailure(const QString &message);
    void StartReconnecting();
    void StopReconnecting();
    void TryReconnect();
    bool Unattended() const { return options_.Port.has_value(); }

    TScheduleTable &table_;
    TSerialPort &port_;
    TScheduler &scheduler_;
    TSchedulerTimer &timer_;
    TStartOptions options_;
    QTimer reconnect_;
    // Set on the timer's thread by Close, read there by the tick.
    std::atomic<bool> closed_ = false;
    // Set from StartUp to AfterStartUp with --start: the start-up's OFF frame waits for the resume.
    bool offDeferred_ = false;
    // A failing tick is shown once per Start, not once a second behind its own box.
    bool tickFailureShown_ = false;
    // A board lost again, or not reading, while the box of its last failure is open gets no second box.
    bool boardBoxOpen_ = false;
    bool startedUp_ = false;
    // What the state file holds, as far as the program knows; it is written only when that changes.
    std::string keptModeText_ = ModeFileText({});
    // A state file that cannot be written is reported once until it can be again.
    bool modeFailureShown_ = false;
};

} // namespace programmateur
