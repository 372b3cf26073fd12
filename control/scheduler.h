#pragma once

#include "control/override_mode.h"
#include "control/time_text_index.h"
#include "time/clock.h"
#include "time/local_zone.h"
#include "time/locale_items.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace programmateur {

class RelayLink;

// The state of relay 1 as the program last set it: none until the first frame of a tick or a Stop.
enum class RelayState { None, On, Off };

// A second whose time text matches start or end times of the table, and the relay state its last match
// leaves.
struct Switching {
    std::int64_t utcSecond;
    RelayState state;
};

// The scheduler tick and the state it keeps: lastTimeText and the relay state. Each change of the relay
// state, and the lines the history gains, are signals whose arguments are values, so that a receiver on
// another thread gets its own copy: in the program the scheduler lives on the switching thread with the port
// and the second timer, and the window shows the state after the fact.
//
// Threads: the tick, Resume, Reconcile, Restart, handleTimeText, setRelayState and the changes of mode run
// on the scheduler's thread. relayState, Mode, nextSwitching, lastSwitching, timeTextNow, timeTextOfSecond
// and setLocaleItems may run on any thread. The table is read only through the index, which keeps its own
// picture of it for this thread.
//
// The manual override: while the mode is not Auto, the table's matches send nothing and add nothing to
// the history, since they switch nothing. An until-next mode ends at the first second after the one it
// began in whose time text matches the table: the mode is Auto again from that second on, whose matches
// act as always. A change of mode is a line of the history, the time text of its second followed by what
// was done ("12:03:44 manual ON until next", "12:03:44 auto").
//
// Each tick handles every wall-clock second since the last one it handled, once and in order, each with
// its own time text, so that a late or early tick neither misses nor repeats a switching time. A tick
// that handles several seconds (after a freeze or a suspend) appends every matched time to the history
// but sends only the last command those seconds would have sent, so the relay is not switched back and
// forth in a burst.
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

    // The time texts are the local times of the clock's seconds by zone.
    Scheduler(const ScheduleTable &table, RelayLink &link, const Clock &clock, const LocalZone &zone);

    // The scheduler tick. Handles the seconds now due; a table narrower than two columns makes the walk
    // of each due second stop at its first row with a start time, and the first such failure is rethrown
    // once every due second has been handled.
    void tick();
    // The next tick handles only its own second, as after Start.
    void restart();

    // One walk of the table for one time text: sets lastTimeText, then for rows 1 to rowCount-1 in order
    // sends ON where the start text equals it and then OFF where the end text equals it (in a row with a
    // start text), setting the relay state at each match, then hands on the matched times as history lines.
    // The rows are found through an index by text, so a large table costs no more than a small one.
    void handleTimeText(const std::string &timeText);

    // Sends the one frame that the last day's switching times would have left the relay in: the last
    // command of the latest second, from now back over 24 hours, whose time text matches a row. Sets the
    // relay state to match; the history is left as it is. Sends nothing when no time matched or the table
    // has fewer than two columns. Returns the state sent, None when nothing was. The seconds up to now
    // count as handled: the next tick goes on from the next second, so that a second the resume covered
    // is not acted on again.
    RelayState resume();
    // After the table was replaced while running: sets the relay as the table's last 24 hours leave it,
    // looking back from the last second handled (now, when none was since the Restart), OFF where no time
    // matched or the table has fewer than two columns. Sends that frame only when the relay state differs;
    // returns the state sent, None when nothing was. The seconds handled were acted on by the table in
    // place when their tick ran, and the later ones are left to the ticks: together with a tick of the
    // seconds due just before it, no second is acted on twice or missed. Under an override, nothing.
    RelayState reconcile();

    // The first second after fromSecond, within the next 24 hours, whose time text matches a start or end
    // time of the table, with the relay state its last match leaves; none when no time matches or the
    // table has fewer than two columns. Any thread; reads the index.
    std::optional<Switching> nextSwitching(std::int64_t fromSecond) const;
    // The same looking back: the latest second from upToSecond back over 24 hours (upToSecond included)
    // whose time text matches.
    std::optional<Switching> lastSwitching(std::int64_t upToSecond) const;

    // Who decides the relay now, and the second that mode began in.
    OverrideMode mode() const { return mode_.load(std::memory_order_relaxed); }
    std::int64_t modeSince() const { return modeSince_.load(std::memory_order_relaxed); }
    // Takes on a mode kept from an earlier run, without a frame or a line: it acts from the next Start.
    void holdMode(OverrideMode mode, std::int64_t sinceSecond);
    // A change of mode, at once: ON or OFF for an override, and for Auto the frame of Resume, OFF where it
    // sends none, so that the relay is as the table's last 24 hours leave it. Then the line of the history.
    void changeMode(OverrideMode mode);
    // At a Start: an until-next mode whose table time came while nothing ticked ends (Auto, and its
    // line); an override still in force sends its frame. Returns whether an override holds.
    bool startMode();

    std::string timeTextNow() const;
    const Clock &clock() const { return clock_; }
    std::string timeTextOfSecond(std::int64_t utcSecond) const;

    void setLocaleItems(const LocaleItems &locale);

    const std::string &lastTimeText() const { return ref_; }

    RelayState relayState() const { return relayState_.load(std::memory_order_relaxed); }
    // The relay was switched without the scheduler (Stop's OFF frame): the state follows.
    void setRelayState(RelayState state);

signals:
    // Each time the relay state is set, also to the state it had.
    void relayStateChanged(programmateur::RelayState state);
    // The mode changed or was taken on, with the second it began in.
    void modeChanged(programmateur::OverrideMode mode, qint64 sinceUtcSecond);
    // The matched times of a tick, in order: one batch a tick, or several of HistoryBatchLines lines.
    void historyAppended(const QStringList &lines);

private:
    enum class Sending { EachMatch, LastOnly };

    // The walk for one time text. With EachMatch every match sends its frame and sets the relay state at
    // once; with LastOnly matches only reach the history and the caller sends the state the last match
    // leaves, which it returns (None without a match).
    RelayState walk(const std::string &timeText, Sending sending, bool recordHistory);
    // What a tick does for one second, ref_ holding its time text: the walk, under the mode in force.
    RelayState handleSecond(std::int64_t second, Sending sending);
    void setMode(OverrideMode mode, std::int64_t sinceSecond);
    // The history line of a change of mode at second.
    void appendModeLine(std::int64_t second, OverrideMode mode);
    void send(RelayState state);
    LocaleItems localeItems() const;
    // The first of a day of seconds from first on, one step (1 or -1) apart, whose time text matches.
    std::optional<Switching> firstSwitching(std::int64_t first, int step) const;
    // The seconds up to now count as handled.
    void markHandled(std::int64_t wallMs, std::int64_t elapsedMs);
    void append(const std::string &line);
    void handOnHistory();

    // Finds the rows of a time text without walking the table.
    TimeTextIndex index_;
    // What the index found for the time text being walked.
    TimeTextIndex::Found found_;
    RelayLink &link_;
    const Clock &clock_;
    const LocalZone &zone_;
    // The locale items packed in one number: the separator in the low byte, the leading zero above it.
    std::atomic<std::uint16_t> locale_ = ':';
    std::string ref_;
    std::atomic<RelayState> relayState_ = RelayState::None;
    std::atomic<OverrideMode> mode_ = OverrideMode::Auto;
    std::atomic<std::int64_t> modeSince_ = 0;
    // The history lines not yet handed on.
    QStringList history_;

    std::optional<std::int64_t> lastSecond_;
    std::int64_t lastWallMs_ = 0;
    std::int64_t lastElapsedMs_ = 0;
};

} // namespace programmateur
