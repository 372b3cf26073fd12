#pragma once

#include "control/override_mode.h"
#include "control/relay_state.h"
#include "control/schedule_query.h"
#include "schedule/schedule_file.h"
#include "time/clock.h"

#include <QObject>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace programmateur {

class RelayLink;

// The scheduler tick: each tick handles every wall-clock second since the last one it handled, once and
// in order. For a second it sends the frames of the schedule's switchings at that second (the cells whose
// text equals the second's time text, its local time of day as the clock field writes it), relay by relay
// in relay order, and appends that time text to the history, once a switching; where the schedule drives
// more than one relay the line names the relay ("08:00:00 relay 2"). It keeps lastTimeText(), and for each
// relay its state and the mode of its manual override: while a relay's mode is not Auto the table's
// switchings of that relay send nothing and add no line, and an until-next mode ends, Auto again, at the
// first later second at which the relay's table switches. Where a method takes a relay, it defaults to
// relay 1.
//
// Threads: tick(), resume(), reconcile(), restart(), walkSecond(), setRelayState() and the changes of mode
// run on the scheduler's thread (in the program, the switching thread); relayState(), mode(), modeSince()
// and timeTextNow() may run on any. The signals carry values, so that a receiver on another thread gets
// its own copy. The schedule is read only through its queries.
//
// Failures: tick() and walkSecond() throw CellIndexError for a table that cannot be read (see tick()).
class Scheduler : public QObject {
    Q_OBJECT

public:
    // A step is how far the wall clock moved between two ticks beyond the time that really passed, either
    // way. Steps up to this size are timer jitter or a time-sync correction: a step forward is caught up,
    // a step back handles nothing until the clock passes the last second handled. A larger step is a
    // clock change: only the current second is handled, so that after a change back the times repeated
    // act again.
    static constexpr std::int64_t ClockStepToleranceMs = 2000;
    // A late tick never catches up more than a day.
    static constexpr std::int64_t MaxCatchUpSeconds = std::int64_t{24} * 60 * 60;
    // A tick that catches up many seconds hands its history lines on in batches of at most this many.
    static constexpr int HistoryBatchLines = 10'000;

    // The schedule, the link and the clock must outlive the scheduler.
    Scheduler(const ScheduleQuery &schedule, RelayLink &link, const Clock &clock);

    // The scheduler tick. Handles the seconds now due, up to MaxCatchUpSeconds of them; when there are
    // several (after a freeze or a suspend) each switching reaches the history but only the last command
    // of each relay is sent, in relay order. A table narrower than two columns makes the walk of each due
    // second stop at its first row with a start time, and the first such failure is rethrown once every due
    // second has been handled.
    void tick();
    // The next tick handles only its own second, as at the start of a run.
    void restart();

    // One walk of the schedule for one second, whatever the mode: sets lastTimeText(), sends each of the
    // second's switchings in order, setting the relay state at each, then hands on the matched times as
    // history lines.
    void walkSecond(std::int64_t utcSecond);

    // For each driven relay in Auto, in relay order: sends the one frame that the schedule's last
    // switching, from now back over its look-back, left the relay in, and sets its state to match; the
    // history is left as it is. Sends nothing for a relay when nothing switched or its table cannot be
    // read. Returns the relays and the state sent to each, None where nothing was. The seconds up to now
    // count as handled: the next tick goes on from the next second, so that a second the resume covered
    // is not acted on again.
    std::vector<RelayCommand> resume();
    // After a table was replaced while running: sets each driven relay in Auto, in relay order, as the
    // schedule's last switching leaves it, looking back from the last second handled (now, when none was
    // since the restart), OFF where nothing switched or the table cannot be read. Sends that frame only
    // when the relay state differs; returns relay 1's state sent, None when nothing was. The seconds
    // handled were acted on by the table in place when their tick ran, and the later ones are left to the
    // ticks: together with a tick of the seconds due just before it, no second is acted on twice or
    // missed. A relay under an override is left alone.
    RelayState reconcile();

    // Who decides the relay now, and the second that mode began in.
    OverrideMode mode(int relay = 1) const { return slot(relay).mode.load(std::memory_order_relaxed); }
    std::int64_t modeSince(int relay = 1) const {
        return slot(relay).modeSince.load(std::memory_order_relaxed);
    }
    // Takes on a mode kept from an earlier run, without a frame or a line: it acts from the next
    // startMode().
    void holdMode(OverrideMode mode, std::int64_t sinceSecond, int relay = 1);
    // A change of mode, at once: ON or OFF for an override, and for Auto the frame of resume(), OFF where
    // it sends none, so that the relay is as the schedule's last switching leaves it. Then the line of the
    // history: the time text of the second followed by what was done ("12:03:44 manual ON until next",
    // "12:03:44 auto").
    void changeMode(OverrideMode mode, int relay = 1);
    // At the start of a run, for each driven relay in relay order: an until-next mode whose table time
    // came while nothing ticked ends (Auto, and its line); an override still in force sends its frame.
    // Returns the relays whose override holds.
    std::vector<int> startMode();

    const ScheduleQuery &schedule() const { return schedule_; }
    const Clock &clock() const { return clock_; }
    std::string timeTextNow() const;
    // The time text of the second the last tick handled; empty before the first.
    const std::string &lastTimeText() const { return lastTimeText_; }

    RelayState relayState(int relay = 1) const { return slot(relay).state.load(std::memory_order_relaxed); }
    // The relay was switched without the scheduler (the OFF frame of the run control's stop()): the state
    // follows.
    void setRelayState(RelayState state, int relay = 1);

signals:
    // Each time a relay's state is set, also to the state it had.
    void relayStateChanged(int relay, programmateur::RelayState state);
    // A relay's mode changed or was taken on, with the second it began in.
    void modeChanged(int relay, programmateur::OverrideMode mode, qint64 sinceUtcSecond);
    // The matched times of a tick, in order: one batch a tick, or several of HistoryBatchLines lines.
    void historyAppended(const QStringList &lines);

private:
    enum class Sending { EachMatch, LastOnly };
    // The state each relay was left in, relay k at index k - 1; None where nothing was.
    using RelayStates = std::array<RelayState, MaxRelays>;

    // What the scheduler keeps of one relay.
    struct RelaySlot {
        std::atomic<RelayState> state = RelayState::None;
        std::atomic<OverrideMode> mode = OverrideMode::Auto;
        std::atomic<std::int64_t> modeSince = 0;
    };
    const RelaySlot &slot(int relay) const { return slots_.at(static_cast<std::size_t>(relay - 1)); }
    RelaySlot &slot(int relay) { return slots_.at(static_cast<std::size_t>(relay - 1)); }

    // What a tick does for one second, lastTimeText_ holding its time text: each switching of a relay in
    // Auto reaches the history and, with EachMatch, sends its frame and sets the relay state at once; with
    // LastOnly the caller sends the states the last ones leave, which it gets in states. An until-next
    // mode that the second's switchings end gives way to Auto first.
    void handleDueSecond(std::int64_t second, Sending sending, RelayStates &states);
    void setMode(OverrideMode mode, std::int64_t sinceSecond, int relay);
    // The history line of a change of mode at second.
    void appendModeLine(std::int64_t second, OverrideMode mode, int relay);
    // A history line: the time text, and the relay where more than one is driven.
    std::string lineOf(const std::string &timeText, int relay) const;
    void send(RelayState state, int relay);
    // The seconds up to now count as handled.
    void markHandled(std::int64_t wallMs, std::int64_t elapsedMs);
    void append(const std::string &line);
    void handOnHistory();

    const ScheduleQuery &schedule_;
    RelayLink &link_;
    const Clock &clock_;
    // The switchings of the second being walked.
    std::vector<RelayCommand> commands_;
    std::string lastTimeText_;
    std::array<RelaySlot, MaxRelays> slots_;
    // The history lines not yet handed on.
    QStringList history_;

    std::optional<std::int64_t> lastSecond_;
    std::int64_t lastWallMs_ = 0;
    std::int64_t lastElapsedMs_ = 0;
};

} // namespace programmateur
