#pragma once

#include "control/relay_state.h"

#include <QObject>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace programmateur {

// What the schedule does, asked by UTC second: every part of the program that needs to know when a relay
// switches (the tick, the resume, the status line, the remote control's next switching, the end of an
// until-next mode) asks here, and none reads the tables itself.
//
// A second's time text is the local time of day as the clock field shows it; a cell acts at a second when
// its text equals that time text byte for byte.
//
// Threads: the queries may run on any thread; changed() is emitted on the thread of the tables.
class ScheduleQuery : public QObject {
    Q_OBJECT

public:
    // How far nextSwitching and lastSwitching look.
    static constexpr std::int64_t LookSeconds = std::int64_t{24} * 60 * 60;

    // The relays the schedule drives, in ascending order.
    virtual std::vector<int> relays() const = 0;

    // The time text of a second.
    virtual std::string timeTextOf(std::int64_t utcSecond) const = 0;
    // The local date of a second, as days since 1970-01-01.
    virtual std::int64_t localDayOf(std::int64_t utcSecond) const = 0;

    // Replaces commands by the switchings at utcSecond, in the order they act: the rows in order, and a
    // row's start before its end. Throws CellIndexError where a table cannot be read at that second (a
    // table of one column, whose end cells are missing): the commands before the failure are kept.
    virtual void switchingsAt(std::int64_t utcSecond, std::vector<RelayCommand> &commands) const = 0;

    // The first second after fromSecond, within LookSeconds, at which relay switches, with the state its
    // last command that second leaves; none when it does not switch, or its table cannot be read.
    virtual std::optional<Switching> nextSwitching(int relay, std::int64_t fromSecond) const = 0;
    // The same looking back: the latest second from upToSecond (included) back over LookSeconds.
    virtual std::optional<Switching> lastSwitching(int relay, std::int64_t upToSecond) const = 0;

    // Where an until-next mode of relay that began in sinceSecond ends, looking from nowSecond: the
    // relay's first switching after both.
    std::optional<Switching> untilNextEnd(int relay, std::int64_t sinceSecond, std::int64_t nowSecond) const {
        return nextSwitching(relay, std::max(sinceSecond, nowSecond));
    }

signals:
    // The tables changed: what the queries answer may have changed.
    void changed();
};

} // namespace programmateur
