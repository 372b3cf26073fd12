#pragma once

#include "control/mode_file.h"
#include "control/override_mode.h"
#include "control/reporter.h"
#include "control/start_options.h"
#include "relay/serial_port.h"
#include "schedule/holidays.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace programmateur {

class ScheduleTable;
class Schedule;
class Scheduler;
class SwitchingTimer;

enum class RunState { Stopped, Running };

// The run control: the operations of a run (startUp(), start(), stop(), save(), reload(), setMode(),
// close()) and what keeps the program switching without a person: reopening a board that went away and
// reporting one that stops reading. The run state is whether the switching timer is enabled. The mode
// (OverrideMode) says who decides the relay, the table or a person; it is kept in the state file
// (modeFilePath) across runs.
//
// Threads: it lives on the main thread (the window's), with the table. The port, the scheduler and the
// timer may live on the switching thread, a thread of their own; each operation then does their part there
// and waits for it, in one piece where a tick must not come in between. The tick runs on the timer's thread.
//
// Failures: every operation that can fail throws, and its caller runs it through guard(), which reports
// the failure through the reporter (setReporter()). Failures of the program's own running (a tick, the
// board, the state file, a start-up with --port) are reported where they happen, a failing tick once per
// start().
class RunControl : public QObject {
    Q_OBJECT

public:
    // The tables are the relays' (relay k's at index k - 1); the schedule follows them and says which
    // relays are driven.
    RunControl(std::array<ScheduleTable, MaxRelays> &tables, Schedule &schedule, SerialPort &port,
               Scheduler &scheduler, SwitchingTimer &timer);

    void setOptions(const StartOptions &options) { options_ = options; }
    const StartOptions &options() const { return options_; }

    RunState runState() const;

    // The start-up sequence: stop(), the headers, the setup dialog, open the port, load the schedule file.
    // With a port given on the command line there is no dialog, and a failure to open or to load is
    // reported where it happens, and the sequence goes on: a port that could not be opened is then opened
    // once it appears. With --edit there is neither dialog nor port: only the schedule file is loaded.
    void startUp();
    // Runs once the window's first grid entry has stopped the scheduler: with --start, start() and the
    // relay set as the last day's switching times would have left it, or as the override kept from the
    // last run says. The first frame on the line is then that state: OFF also where no time matched.
    void afterStartUp();
    // Enables the timer and reports the running state; sends nothing in Auto, the override's frame
    // otherwise, and ends an until-next mode whose table time came while stopped. A run begins afresh: its
    // first tick handles only its own second.
    void start();
    // A person chose a mode (the window's menu, the remote control). While running, a change of mode
    // sends its frame at once and the same mode again does nothing; while stopped, the scheduler starts
    // with it, since only a running scheduler obeys it. The mode holds across stop(), save() and restarts.
    // Before the start-up has ended, after the close, and in an edit (--edit), nothing changes.
    void setMode(OverrideMode mode, int relay = 1);
    // Whether setMode would act now.
    bool modeChoosable() const { return startedUp_ && !closed_ && !options_.edit; }
    OverrideMode mode(int relay = 1) const;
    // True once afterStartUp has run.
    bool startedUp() const { return startedUp_; }
    // Sends the OFF frame of each driven relay in relay order, reports the stopped state, disables the
    // timer and sets the relay states to Off, in either run state and whatever the mode. With --start, a
    // stop() between startUp() and afterStartUp() sends nothing: a relay that resumes ON sees no OFF pulse.
    void stop();
    // The keyboard focus entered the grid: stop().
    void gridEntered();
    // Stops, then writes the schedule file, and the file of each other driven relay whose table was
    // edited or has no file yet. A file of relay 1 that is there but was not loaded is replaced only once
    // the reporter's person agrees; otherwise it is left as it is, and nothing is written.
    void save();
    // Whether a table was changed since it was last loaded or saved, or since the start-up showed it.
    bool tableEdited() const;
    // Writes the holiday file (atomically, as a save) and follows the periods at once: while running, the
    // relays are set as they now leave them. Throws FileCreateError or FileWriteError, changing nothing.
    void saveHolidays(const std::vector<HolidayPeriod> &periods);
    // Relay (2 to MaxRelays) is driven from now on, with a table of headers where it had none; its file is
    // written at the next save().
    void addRelay(int relay);
    // Reads the schedule file again into a table of its own, as the start-up loads it (the headers, then
    // the file), and puts it in place of the table where it differs; returns whether it did. The other
    // relays' files and the holiday file are read again first: a relay whose file appeared is driven, one
    // whose file is gone gets an OFF frame and is no longer driven. While the
    // timer runs, the relay is then set as the new table's last 24 hours leave it: at most one frame, none
    // where its state does not change. That runs in one piece on the timer's thread, after the seconds due
    // are handled as their tick would handle them, so that every second is acted on once, by the table in
    // place when its tick runs, and the state covers exactly the seconds handled. Throws FileOpenError (the
    // file missing, unreadable, not a regular file, or held by a writer) or std::bad_alloc, leaving the
    // table as it was.
    bool reload();
    // What became of the close sequence's OFF frame.
    enum class CloseOutcome { OffSent, OffDiscarded, NoPort };
    // The close sequence: the OFF frame, then the port closed, the relay state Off. Afterwards ticks,
    // reconnection and the rest of a start-up do nothing. An OFF frame that the board did not take within
    // the close's wait is discarded, with a warning line.
    CloseOutcome close();
    // Why the other relays' files or the holiday file could not be read at the last load, a line each.
    QStringList otherFileProblems() const { return otherFileProblems_; }
    bool closed() const { return closed_; }
    // What "Abort" in the error box does: closes the port and ends the process at once with exit code 1,
    // a failure for whoever started it.
    [[noreturn]] void abort();

    // Where failures go and the setup dialog's question is asked; null for the log (LogReporter). The
    // reporter must outlive its use, or be replaced before it ends.
    void setReporter(Reporter *reporter);
    Reporter &reporter() const { return reporter_ ? *reporter_ : logReporter_; }

    // Runs an operation; a failure ends it and is reported, through reporter or else the run control's
    // own, as a failure of a person's action. Nothing escapes, a failed allocation included.
    void guard(const std::function<void()> &operation, Reporter *reporter = nullptr) noexcept;

    // Where the mode is kept, relative to the working directory.
    std::string modeFilePath = ModeFileName;

    // How often a lost or missing port is tried again.
    int reconnectIntervalMs = 1000;
    bool reconnecting() const { return reconnect_.isActive(); }
    // While the port is tried again: why it could not be opened at the last try, as the system says
    // ("No such file or directory", "Permission denied", "in use by another program").
    QString portProblem() const { return portProblem_; }
    // Why the schedule file could not be read at the start-up; empty once a load or reload succeeded.
    QString tableProblem() const { return tableProblem_; }

signals:
    // Emitted by start() and stop() with the run state they leave, also where it was already so.
    void runStateChanged(programmateur::RunState state);
    // A tick failed, with this message and reason; emitted on the timer's thread.
    void tickFailed(const QString &message, const QString &reason);
    // The start-up sequence has ended (afterStartUp), whatever its outcome: what the program shows to
    // others may begin.
    void startUpEnded();
    // The port began or ended being tried again each second: it is missing, or open again.
    void reconnectingChanged(bool reconnecting);
    // portProblem or tableProblem changed.
    void problemsChanged();

private:
    // On the timer's thread.
    void tick() noexcept;
    // A failing tick is reported once per start().
    void reportTickFailure(const QString &message, const QString &reason);
    // Enables the timer, and with resume sets the relay as the last day's switching times left it, in one
    // piece on the timer's thread; true when the timer was disabled.
    bool enableTimer(bool resume);
    // Takes on the modes of the state file.
    void loadMode();
    // Writes a changed mode of a relay to the state file.
    void keepMode(int relay, OverrideMode mode, qint64 sinceUtcSecond);
    // Reports a failure of the program's own running; nothing escapes.
    void reportRunning(const Failure &failure) noexcept;
    void deviceLost(const QString &message);
    void writeStalled(const QString &message);
    void startReconnecting();
    // Loads the schedule file into the table: it is then the file's, unedited. The other relays' files
    // and the holiday file first.
    void loadTable();
    // Loads the other relays' files and the holiday file; never throws for their bytes. Relays whose file
    // is gone while they were driven are set OFF (on the timer's thread) and left. Returns whether the
    // schedule changed.
    bool loadOtherFiles();
    // On the timer's thread: the OFF frame of each driven relay, in relay order, and the states Off.
    void sendOffToDriven();
    // While running: the seconds due, then the relays set as the schedule now leaves them.
    void reconcileRunning();
    void setPortProblem(const QString &reason);
    void stopReconnecting();
    void tryReconnect();

    Reporter *reporter_ = nullptr;
    mutable LogReporter logReporter_;
    std::array<ScheduleTable, MaxRelays> &tables_;
    ScheduleTable &table_;
    Schedule &schedule_;
    SerialPort &port_;
    Scheduler &scheduler_;
    SwitchingTimer &timer_;
    StartOptions options_;
    QTimer reconnect_;
    // Counts the changes of a table, to tell whether it was edited since a mark.
    class TableEdits : private ScheduleTable::Listener {
    public:
        explicit TableEdits(const ScheduleTable &table) : table_(table) { table_.addListener(this); }
        ~TableEdits() override { table_.removeListener(this); }
        TableEdits(const TableEdits &) = delete;
        TableEdits &operator=(const TableEdits &) = delete;
        bool edited() const { return changes_ != marked_; }
        void markUnedited() { marked_ = changes_; }

    private:
        void cellChanged(int, int, std::string_view) noexcept override { ++changes_; }
        void tableAboutToBeReset() noexcept override {}
        void tableReset() noexcept override { ++changes_; }

        const ScheduleTable &table_;
        std::uint64_t changes_ = 0;
        std::uint64_t marked_ = 0;
    };

    // One a relay, relay 1's first.
    std::vector<std::unique_ptr<TableEdits>> tableEdits_;
    QStringList otherFileProblems_;
    // Whether the table is the schedule file's: loaded from it or saved to it.
    bool tableLoaded_ = false;
    QString portProblem_;
    QString tableProblem_;
    // Set on the timer's thread by close(), read there by the tick.
    std::atomic<bool> closed_ = false;
    // Set from startUp() to afterStartUp() with --start: the start-up's OFF frame waits for the resume.
    bool offDeferred_ = false;
    // A failing tick is shown once per start(), not once a second behind its own box.
    bool tickFailureShown_ = false;
    bool startedUp_ = false;
    // What the state file holds, as far as the program knows; it is written only when that changes.
    HeldModes keptModes_;
    std::string keptModeText_ = stateFileText({});
    // A state file that cannot be written is reported once until it can be again.
    bool modeFailureShown_ = false;
};

} // namespace programmateur
