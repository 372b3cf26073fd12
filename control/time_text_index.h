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
// Only texts that can equal a time text are indexed: 7 or 8 ASCII bytes.
//
// Threads: the index follows the table on the table's thread, the one that builds the index. Find may run
// on any thread, so that the tick never reads the table itself: it reads the index's picture of the table
// under a mutex. A cell edit changes the picture under the mutex; any other change builds a new picture
// outside it and puts it in place under it, so that a reader sees the table before the change or after
// it, never half of it. Queries on the table's thread rebuild a picture that no longer follows the table
// (during a batch of changes, or after a change that ran out of memory); other threads meanwhile read the
// last complete one.
class TTimeTextIndex : private TScheduleTable::Listener {
public:
    // What Find gives for one text: the table's size, its first row with a start time, and the cells that
    // act, as slots row * 2 + col in ascending order (rows in order, a start cell before the end cell of
    // its row): every start cell that equals the text, and every end cell that equals it in a row whose
    // start cell holds a text, up to row RowCount - 1.
    struct TFound {
        int RowCount = 0;
        int ColCount = 0;
        int FirstStartRow = 0;
        std::vector<std::int32_t> Slots;
    };

    // The table must outlive the index.
    explicit TTimeTextIndex(const TScheduleTable &table);
    ~TTimeTextIndex() override;
    TTimeTextIndex(const TTimeTextIndex &) = delete;
    TTimeTextIndex &operator=(const TTimeTextIndex &) = delete;

    // Fills found for text; any thread.
    void Find(std::string_view text, TFound &found) const;

    // The texts that cells hold, each once, whether or not they act, with the table's column count: a
    // walk over many seconds looks up only the seconds written as one of them. Any thread.
    struct TTexts {
        std::vector<std::string> Texts;
        int ColCount = 0;
    };
    TTexts Texts() const;

    // The cells whose text equals text byte for byte, as slots in ascending order; empty for a text that
    // is not 7 or 8 ASCII bytes. On the table's thread.
    std::vector<std::int32_t> Matches(std::string_view text) const;
    // The first row from 1 up whose start cell is not empty; 0 when there is none. On the table's thread.
    int FirstStartRow() const;

private:
    // The index's picture of the table.
    struct TPicture {
        // The slots of the cells of each indexed text, by the text packed into a number.
        std::unordered_map<std::uint64_t, std::vector<std::int32_t>> Slots;
        // One bit a row: whether its start cell holds a text.
        std::vector<std::uint64_t> StartFilled;
        int FirstStartRow = 0;
        int RowCount = 0;
        int ColCount = 0;

        bool StartIsFilled(int row) const;
        void Add(std::uint64_t key, std::int32_t slot);
        void Remove(std::uint64_t key, std::int32_t slot);
        void SetStartFilled(int row, bool filled);
    };

    void CellChanged(int col, int row, std::string_view previous) noexcept override;
    void TableAboutToBeReset() noexcept override;
    void TableReset() noexcept override;

    // On the table's thread: rebuilds the picture if it no longer follows the table.
    void Refresh() const;
    void Rebuild() const;
    std::unique_ptr<TPicture> PictureOfTable() const;
    bool OnTableThread() const { return std::this_thread::get_id() == tableThread_; }

    const TScheduleTable &table_;
    const std::thread::id tableThread_;
    // Touched on the table's thread only. Stale while the table is being reset, or after a change the
    // index could not follow for want of memory.
    mutable bool stale_ = true;
    mutable bool resetting_ = false;
    // Replaced or changed under the mutex; read under it.
    mutable std::mutex mutex_;
    mutable std::unique_ptr<TPicture> picture_;
};

} // namespace programmateur
