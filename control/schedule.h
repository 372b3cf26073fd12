#pragma once

#include "control/schedule_query.h"
#include "control/time_text_index.h"
#include "schedule/schedule_table.h"
#include "time/local_zone.h"
#include "time/locale_items.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace programmateur {

// The schedule of relay 1: its table of start and end times, read through an index by time text so that
// a large table costs no more than a small one. Time texts are the local times of seconds by the zone,
// written with the locale items.
//
// Threads: the queries run on any thread (the index keeps its own picture of the table for other threads);
// the table and the schedule live on one thread, which emits changed().
class Schedule final : public ScheduleQuery, private ScheduleTable::Listener {
    Q_OBJECT

public:
    // The table and the zone must outlive the schedule.
    Schedule(const ScheduleTable &table, const LocalZone &zone);
    ~Schedule() override;
    Schedule(const Schedule &) = delete;
    Schedule &operator=(const Schedule &) = delete;

    // Any thread.
    void setLocaleItems(const LocaleItems &locale);
    LocaleItems localeItems() const;

    // What the table holds for the switchings: its data rows and its columns, and how many of its start
    // and end cells can act (a start time, or an end time in a row with a start time, written as the time
    // text of some second). On the table's thread.
    //
    // A start or end cell that is not empty and not the time text of any second never acts: the first
    // ListedCells of them are listed, with the time text the cell reads as leniently where it reads as one
    // (a cell "08:05:09" where the clock writes "8:05:09").
    struct NeverActingCell {
        int row = 0;
        int column = 0;
        std::string text;
        std::optional<std::string> clockText;
    };
    static constexpr int ListedCells = 5;
    struct Facts {
        int rows = 0;
        int columns = 0;
        int actingTimes = 0;
        int neverActingCells = 0;
        std::vector<NeverActingCell> listed;
    };
    Facts facts() const;

    std::vector<int> relays() const override { return {1}; }
    std::string timeTextOf(std::int64_t utcSecond) const override;
    std::int64_t localDayOf(std::int64_t utcSecond) const override;
    void switchingsAt(std::int64_t utcSecond, std::vector<RelayCommand> &commands) const override;
    std::optional<Switching> nextSwitching(int relay, std::int64_t fromSecond) const override;
    std::optional<Switching> lastSwitching(int relay, std::int64_t upToSecond) const override;

private:
    // The first of LookSeconds seconds from first on, one step (1 or -1) apart, at which the table switches.
    std::optional<Switching> firstSwitching(std::int64_t first, int step) const;

    void cellChanged(int col, int row, std::string_view previous) noexcept override;
    void tableAboutToBeReset() noexcept override {}
    void tableReset() noexcept override;

    const ScheduleTable &table_;
    TimeTextIndex index_;
    const LocalZone &zone_;
    // The locale items packed in one number: the separator in the low byte, the leading zero above it.
    std::atomic<std::uint16_t> locale_ = ':';
};

// A sentence for the log on the cells of a table that never act, with the file's path: "In PATH, 2 cells
// can never act: row 1 start "08:05:09" (the clock writes 8:05:09); row 3 end "noon" (no time of day)."
// Empty when there are none.
QString neverActingCellsLine(const Schedule::Facts &facts, const QString &path);

} // namespace programmateur
