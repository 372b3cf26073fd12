#pragma once

#include "schedule/schedule_table.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace programmateur {

// The start and end cells of the schedule table (columns 0 and 1, rows 1 and up) by their text, so that
// the scheduler tick finds the cells that equal the time text without walking the table. It follows the
// table through its listener: a cell edit moves one cell between two lists, any other change rebuilds it.
// Only texts that can equal a time text are indexed: 7 or 8 ASCII bytes. It also keeps each row's days
// (its days cell read as week days: every day where the table has no days column or the cell is empty, no
// day where it cannot be read) and whether its end time is earlier than its start time.
//
// Threads: the index follows the table on the table's thread, the one that builds the index. find() and
// texts() may run on any thread, so that the tick never reads the table itself: they read the index's
// picture of the table (its own copy of the cells it indexes), which a reader sees as it was before a
// change of the table or after it, never half of it. Failures: a change the index could not follow for
// want of memory is caught up at the next query on the table's thread.
class TimeTextIndex : private ScheduleTable::Listener {
public:
    // What find() gives for one text: the table's size, its first row with a start time, and the cells that
    // act, as slots row * 2 + col in ascending order (rows in order, a start cell before the end cell of
    // its row): every start cell that equals the text, and every end cell that equals it in a row whose
    // start cell holds a text, up to row rowCount - 1.
    //
    // With each slot, the flags of its row: the row's days as WeekDays bits, and EndsNextDay where its end
    // time is earlier than its start time (both read as times of day), so that the end acts on the day
    // after the start. hasDays tells whether some row acts on other days than every day.
    static constexpr std::uint8_t DayBits = 0x7F;
    static constexpr std::uint8_t EndsNextDay = 0x80;
    struct Found {
        int rowCount = 0;
        int columnCount = 0;
        int firstStartRow = 0;
        bool hasDays = false;
        std::vector<std::int32_t> matchSlots;
        std::vector<std::uint8_t> matchFlags;
    };

    // The table must outlive the index.
    explicit TimeTextIndex(const ScheduleTable &table);
    ~TimeTextIndex() override;
    TimeTextIndex(const TimeTextIndex &) = delete;
    TimeTextIndex &operator=(const TimeTextIndex &) = delete;

    // Fills found for text; any thread.
    void find(std::string_view text, Found &found) const;

    // The texts that cells hold, each once, whether or not they act, with the table's column count: a
    // walk over many seconds looks up only the seconds written as one of them. Any thread.
    struct Texts {
        std::vector<std::string> cellTexts;
        int columnCount = 0;
        bool hasDays = false;
    };
    Texts texts() const;

    // The cells whose text equals text byte for byte, as slots in ascending order; empty for a text that
    // is not 7 or 8 ASCII bytes. On the table's thread.
    std::vector<std::int32_t> matches(std::string_view text) const;
    // The first row from 1 up whose start cell is not empty; 0 when there is none. On the table's thread.
    int firstStartRow() const;

private:
    // The index's picture of the table.
    struct Picture {
        // The slots of the cells of each indexed text, by the text packed into a number.
        std::unordered_map<std::uint64_t, std::vector<std::int32_t>> matchSlots;
        // One bit a row: whether its start cell holds a text.
        std::vector<std::uint64_t> startFilled;
        // The flags of each row (see Found).
        std::vector<std::uint8_t> rowFlags;
        // The rows whose days are not every day.
        int rowsWithDays = 0;
        int firstStartRow = 0;
        int rowCount = 0;
        int columnCount = 0;

        bool startIsFilled(int row) const;
        void add(std::uint64_t key, std::int32_t slot);
        void remove(std::uint64_t key, std::int32_t slot);
        void setStartFilled(int row, bool filled);
        void setRowFlags(int row, std::uint8_t flags);
    };

    // The flags of a row as the table holds it now.
    std::uint8_t rowFlagsOfTable(int row) const;

    void cellChanged(int col, int row, std::string_view previous) noexcept override;
    void tableAboutToBeReset() noexcept override;
    void tableReset() noexcept override;

    // On the table's thread: rebuilds the picture if it no longer follows the table.
    void refresh() const;
    void rebuild() const;
    std::unique_ptr<Picture> pictureOfTable() const;
    bool onTableThread() const { return std::this_thread::get_id() == tableThread_; }

    const ScheduleTable &table_;
    const std::thread::id tableThread_;
    // Touched on the table's thread only. Stale while the table is being reset, or after a change the
    // index could not follow for want of memory.
    mutable bool stale_ = true;
    mutable bool resetting_ = false;
    // Replaced or changed under the mutex; read under it.
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Picture> picture_;
};

} // namespace programmateur
