#pragma once

#include "control/time_text_index.h"
#include "time/clock.h"
#include "time/local_zone.h"
#include "time/locale_items.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace programmateur {

class TRelayLink;

// The state of relay 1 as the program last set it: none until the first frame of a tick or a Stop.
enum class TRelayState { None, On, Off };

// The scheduler tick and the state it keeps: REF, the relay state and the history. Each change of the
// relay state and the history is a signal whose arguments are values, so that a receiver on another thread
// gets its own copy.
//
// Each tick handles every wall-clock second since the last one it handled, once and in order, each with
// its own time text, so that a late or early tick neither misses nor repeats a switching time. A tick
// that handles several seconds (after a freeze or a suspend) appends every matched time to the history
// but sends only the last command those seconds would have sent, so the relay is not switched back and
// forth in a burst.
class TScheduler : public QObject {
    Q_OBJECT

public:
    // Wall-clock steps up to this size are timer jitter or a time-sync correction: a step forward is
    // caught up, a step back handles nothing until the clock passes the last second handled. A larger
    // step beyond the time that really passed is a clock change: only the current second is handled.
    static constexpr std::int64_t ClockStepToleranceMs = 2000;
    // A late tick never catches up more than a day.
    static constexpr std::int64_t MaxCatchUpSeconds = 24 * 60 * 60;

    // The time texts are the local times of the clock's seconds by zone.
    TScheduler(const TScheduleTable &table, TRelayLink &link, const TClock &clock, const TLocalZone &zone);

    // The scheduler tick. Handles the seconds now due; a table narrower than two columns makes the walk
    // of each due second stop at its first row with a start time, and the first such failure is rethrown
    // once every due second has been handled.
    void Tick();
    // The next tick handles only its own second, as after Start.
    void Restart();

    // One walk of the table for one time text: sets REF, then for rows 1 to RowCount-1 in order sends
    // ON where the start text equals it and then OFF where the end text equals it (in a row with a start
    // text), setting the relay state and appending to the history at each match. The rows are found
    // through an index by text, so a large table costs no more than a small one.
    void HandleTimeText(const std::string &timeText);

    // Sends the one frame that the last day's switching times would have left the relay in: the last
    // command of the latest second, from now back over 24 hours, whose time text matches a row. Sets the
    // relay state to match; the history is left as it is. Sends nothing when no time matched or the table
    // has fewer than two columns. Returns the state sent, None when nothing was.
    TRelayState Resume();

    std::string TimeTextNow() const;
    std::string TimeTextOfSecond(std::int64_t utcSecond) const;

    void SetLocaleItems(const TLocaleItems &locale) { locale_ = locale; }

    const std::string &REF() const { return ref_; }

    TRelayState RelayState() const { return relayState_; }
    // The relay was switched without the scheduler (Stop's OFF frame): the state follows.
    void SetRelayState(TRelayState state);

    const std::vector<std::string> &History() const { return history_; }
    void RazHistory();

signals:
    // Each time the relay state is set, also to the state it had.
    void RelayStateChanged(programmateur::TRelayState state);
    void HistoryAppended(const std::string &line);
    void HistoryCleared();

private:
    enum class TSending { EachMatch, LastOnly };

    // The walk for one time text. With EachMatch every match sends its frame and sets the relay state at
    // once; with LastOnly matches only reach the history and the caller sends the state the last match
    // leaves, which it returns (None without a match).
    TRelayState Walk(const std::string &timeText, TSending sending, bool recordHistory);
    void Send(TRelayState state);
    void Append(const std::string &line);

    const TScheduleTable &table_;
    // Finds the rows of a time text without walking the table.
    TTimeTextIndex index_;
    TRelayLink &link_;
    const TClock &clock_;
    const TLocalZone &zone_;
    TLocaleItems locale_;
    std::string ref_;
    TRelayState relayState_ = TRelayState::None;
    std::vector<std::string> history_;

    std::optional<std::int64_t> lastSecond_;
    std::int64_t lastWallMs_ = 0;
    std::int64_t lastElapsedMs_ = 0;
};

} // namespace programmateur
