#pragma once

#include "schedule/schedule_table.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace programmateur {

// The start and end cells of the schedule table (columns 0 and 1, rows 1 and up) by their text, so that
// the scheduler tick finds the cells that equal the time text without walking the table. It follows the
// table through its listener: a cell edit moves one cell between two lists, any other change rebuilds it.
// Only texts that can equal a time text are indexed: 7 or 8 ASCII bytes.
class TTimeTextIndex : private TScheduleTable::Listener {
public:
    // The table must outlive the index.
    explicit TTimeTextIndex(const TScheduleTable &table);
    ~TTimeTextIndex() override;
    TTimeTextIndex(const TTimeTextIndex &) = delete;
    TTimeTextIndex &operator=(const TTimeTextIndex &) = delete;

    // The cells whose text equals text byte for byte, as slots row * 2 + col in ascending order (rows in
    // order, a start cell before the end cell of its row). Empty for a text that is not 7 or 8 ASCII
    // bytes. Valid until the table next changes.
    std::span<const std::int32_t> Matches(std::string_view text) const;
    // The first row from 1 up whose start cell is not empty; 0 when there is none.
    int FirstStartRow() const;

private:
    void CellChanged(int col, int row, std::string_view previous) noexcept override;
    void TableAboutToBeReset() noexcept override;
    void TableReset() noexcept override;

    // Rebuilds the index if it no longer follows the table.
    void Refresh() const;
    void Rebuild() const;
    void Add(std::uint64_t key, std::int32_t slot) const;
    void Remove(std::uint64_t key, std::int32_t slot) const;
    void SetStartFilled(int row, bool filled) const;

    const TScheduleTable &table_;
    // True while the table is being reset, or after a change the index could not follow for want of
    // memory: the next query rebuilds it.
    mutable bool stale_ = true;
    mutable bool resetting_ = false;
    // The slots of the cells of each indexed text, by the text packed into a number.
    mutable std::unordered_map<std::uint64_t, std::vector<std::int32_t>> slots_;
    // One bit a row: whether its start cell holds a text.
    mutable std::vector<std::uint64_t> startFilled_;
    mutable int firstStartRow_ = 0;
};

} // namespace programmateur
