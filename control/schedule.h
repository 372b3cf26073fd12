#pragma once

#include "control/schedule_query.h"
#include "control/time_text_index.h"
#include "schedule/holidays.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "time/local_zone.h"
#include "time/locale_items.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace programmateur {

// The schedule of the board's relays: relay k switches at the times of its table (a table of start and
// end times, with an optional column of days), on the days its rows name and as the holiday periods say.
// Each table is read through an index by time text so that a large table costs no more than a small one.
// Time texts are the local times of seconds by the zone, written with the locale items.
//
// A relay is driven when it has a table to follow (relay 1 always); the others have no switchings. A row
// acts on its days (every day without days); its end acts on the day of its start, or on the next day when
// the end time is earlier than the start time. A day of a holiday period acts as the weekday its rule
// names; on a day of an "off" period nothing acts, and each driven relay is switched OFF at its first
// second.
//
// Threads: the queries run on any thread (each index keeps its own picture of its table for other
// threads); the tables, setDriven(), setHolidays() and the schedule live on one thread, which emits
// changed().
class Schedule final : public ScheduleQuery {
    Q_OBJECT

public:
    // How far the queries look for a relay whose table has days: a week.
    static constexpr std::int64_t WeekLookSeconds = 7 * LookSeconds;

    // The tables (relay k's at index k - 1) and the zone must outlive the schedule.
    Schedule(const std::array<ScheduleTable, MaxRelays> &tables, const LocalZone &zone);
    // The schedule of relay 1 alone, following table; the other relays have empty tables of their own.
    Schedule(const ScheduleTable &table, const LocalZone &zone);
    ~Schedule() override;
    Schedule(const Schedule &) = delete;
    Schedule &operator=(const Schedule &) = delete;

    // Any thread.
    void setLocaleItems(const LocaleItems &locale);
    LocaleItems localeItems() const;

    // Whether relay (2 to MaxRelays) follows its table; relay 1 always does.
    void setDriven(int relay, bool driven);
    bool isDriven(int relay) const;

    // The holiday periods; the first listed that holds a day decides it.
    void setHolidays(std::vector<HolidayPeriod> periods);
    std::vector<HolidayPeriod> holidays() const;

    // What a relay's table holds for the switchings: its data rows and its columns, and how many of its
    // start and end cells can act (a start time, or an end time in a row with a start time, written as
    // the time text of some second). On the table's thread.
    //
    // A start or end cell that is not empty and not the time text of any second never acts, nor does a
    // days cell that cannot be read as days: the first ListedCells of them are listed, with the time text
    // a time cell reads as leniently where it reads as one (a cell "08:05:09" where the clock writes
    // "8:05:09").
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
    Facts facts(int relay = 1) const;
    // Whether some row of relay's table names days: its queries then look over a week.
    bool hasDays(int relay) const;

    std::vector<int> relays() const override;
    std::string timeTextOf(std::int64_t utcSecond) const override;
    std::int64_t localDayOf(std::int64_t utcSecond) const override;
    void switchingsAt(std::int64_t utcSecond, std::vector<RelayCommand> &commands) const override;
    std::optional<Switching> nextSwitching(int relay, std::int64_t fromSecond) const override;
    std::optional<Switching> lastSwitching(int relay, std::int64_t upToSecond) const override;

private:
    class Relay;
    using Holidays = std::shared_ptr<const std::vector<HolidayPeriod>>;
    // The local date of a second (days since 1970-01-01) and its second of the day.
    struct LocalMoment {
        std::int64_t day = 0;
        int second = 0;
    };

    LocalMoment localMomentOf(std::int64_t utcSecond) const;
    Holidays holidaySnapshot() const;
    // Appends relay's switchings at a second written timeText, of local day `day` (computed from the
    // second when not given and needed). Throws CellIndexError as switchingsAt.
    void appendSwitchings(const Relay &relay, std::int64_t utcSecond, const std::string &timeText,
                          std::optional<std::int64_t> day, const Holidays &holidays,
                          std::vector<RelayCommand> &commands) const;
    // The first second from first on, over seconds seconds one step (1 or -1) apart, at which relay
    // switches.
    std::optional<Switching> firstSwitching(const Relay &relay, std::int64_t first, int step) const;
    void tableChanged() noexcept;

    const LocalZone &zone_;
    // The tables of relays 2 and up for a schedule of relay 1 alone.
    std::unique_ptr<std::array<ScheduleTable, MaxRelays>> ownTables_;
    std::array<std::unique_ptr<Relay>, MaxRelays> relays_;
    // One bit a relay, relay 1 in bit 0.
    std::atomic<unsigned> driven_ = 1;
    // The locale items packed in one number: the separator in the low byte, the leading zero above it.
    std::atomic<std::uint16_t> locale_ = ':';
    mutable std::mutex holidaysMutex_;
    Holidays holidays_;
};

// A sentence for the log on the cells of a table that never act, with the file's path: "In PATH, 2 cells
// can never act: row 1 start "08:05:09" (the clock writes 8:05:09); row 3 days "lundi" (not days)."
// Empty when there are none.
QString neverActingCellsLine(const Schedule::Facts &facts, const QString &path);

// The ISO weekday of a date given as days since 1970-01-01: 1 for Monday to 7 for Sunday.
constexpr int isoWeekdayOf(std::int64_t day) {
    return static_cast<int>(((day % 7) + 7 + 3) % 7) + 1;
}

} // namespace programmateur
