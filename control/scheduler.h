#pragma once

#include "control/time_text_index.h"
#include "time/clock.h"
#include "time/locale_items.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace programmateur {

class TRelayLink;

// The colour of the indicator square: the last command the scheduler issued.
enum class TIndicatorColour { White, Lime, Red };

// A command for relay 1, or none.
enum class TRelayCommand { None, On, Off };

// The scheduler tick and the state it shares with the window: REF, the indicator colour and the history.
//
// Each tick handles every wall-clock second since the last one it handled, once and in order, each with
// its own time text, so that a late or early tick neither misses nor repeats a switching time. A tick
// that handles several seconds (after a freeze or a suspend) appends every matched time to the history
// but sends only the last command those seconds would have sent, so the relay is not switched back and
// forth in a burst.
class TScheduler {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void IndicatorColourChanged(TIndicatorColour colour) = 0;
        virtual void HistoryAppended(const std::string &line) = 0;
        virtual void HistoryCleared() = 0;
    };

    // Wall-clock steps up to this size are timer jitter or a time-sync correction: a step forward is
    // caught up, a step back handles nothing until the clock passes the last second handled. A larger
    // step beyond the time that really passed is a clock change: only the current second is handled.
    static constexpr std::int64_t ClockStepToleranceMs = 2000;
    // A late tick never catches up more than a day.
    static constexpr std::int64_t MaxCatchUpSeconds = std::int64_t{24} * 60 * 60;

    TScheduler(const TScheduleTable &table, TRelayLink &link, const TClock &clock);

    // The scheduler tick. Handles the seconds now due; a table narrower than two columns makes the walk
    // of each due second stop at its first row with a start time, and the first such failure is rethrown
    // once every due second has been handled.
    void Tick();
    // The next tick handles only its own second, as after Start.
    void Restart();

    // One walk of the table for one time text: sets REF, then for rows 1 to RowCount-1 in order sends
    // ON where the start text equals it and then OFF where the end text equals it (in a row with a start
    // text), setting the indicator and appending to the history at each match. The rows are found
    // through an index by text, so a large table costs no more than a small one.
    void HandleTimeText(const std::string &timeText);

    // Sends the one frame that the last day's switching times would have left the relay in: the last
    // command of the latest second, from now back over 24 hours, whose time text matches a row. Sets the
    // indicator to match; the history is left as it is. Sends nothing when no time matched or the table
    // has fewer than two columns. Returns the command sent.
    TRelayCommand Resume();

    std::string TimeTextNow() const;
    std::string TimeTextOfSecond(std::int64_t utcSecond) const;

    void SetLocaleItems(const TLocaleItems &locale) { locale_ = locale; }

    const std::string &REF() const { return ref_; }

    TIndicatorColour IndicatorColour() const { return colour_; }
    void SetIndicatorColour(TIndicatorColour colour);

    const std::vector<std::string> &History() const { return history_; }
    void RazHistory();

    void SetListener(Listener *listener) { listener_ = listener; }

private:
    enum class TSending { EachMatch, LastOnly };

    // The walk for one time text. With EachMatch every match sends its frame and sets the indicator at
    // once; with LastOnly matches only reach the history and the caller sends the returned last command.
    TRelayCommand Walk(const std::string &timeText, TSending sending, bool recordHistory);
    void Send(TRelayCommand command);
    void Append(const std::string &line);

    const TScheduleTable &table_;
    // Finds the rows of a time text without walking the table.
    TTimeTextIndex index_;
    TRelayLink &link_;
    const TClock &clock_;
    TLocaleItems locale_;
    std::string ref_;
    TIndicatorColour colour_ = TIndicatorColour::White;
    std::vector<std::string> history_;
    Listener *listener_ = nullptr;

    std::optional<std::int64_t> lastSecond_;
    std::int64_t lastWallMs_ = 0;
    std::int64_t lastElapsedMs_ = 0;
};

} // namespace programmateur
