#pragma once

#include "system/error.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace programmateur {

// Raised for a cell position outside the table: "Index Out of range Cell[Col=C Row=R]", with a reason
// where the caller knows more.
class CellIndexError : public Error {
public:
    CellIndexError(int col, int row, std::string reason = {});
};

// The text cells of the schedule: column 0 holds start times, column 1 end times, row 0 the headers.
// Cells are UTF-8 bytes held exactly as written; they are never trimmed or converted. A table of many
// empty cells takes memory in proportion to its texts, not to its area.
//
// Threads: not synchronised; one thread (in the program, the main thread) reads and changes it, and other
// threads read only what its listeners keep of it. Failures: a position outside the table throws
// CellIndexError, and running out of memory std::bad_alloc; both leave the table as it was, except that
// clearTable() keeps what it emptied before.
class ScheduleTable {
public:
    // Told about every change, so that views and indexes can follow the table. Listeners must not throw:
    // each call comes once the change can no longer fail, and the table cannot take it back.
    class Listener {
    public:
        virtual ~Listener() = default;
        // One cell now holds another text; previous is the text it held.
        virtual void cellChanged(int col, int row, std::string_view previous) noexcept = 0;
        // Bracket every other change: of size, of all the cells at once (a load, an assignment), or a batch
        // of changes made between beginUpdate and endUpdate. The table is not read between the two.
        virtual void tableAboutToBeReset() noexcept = 0;
        virtual void tableReset() noexcept = 0;
        // Asked before a change that may bring a table of that size: throws std::bad_alloc where the
        // listener could not follow it for want of memory, so that the change fails before it is made.
        virtual void makeRoomFor(int rows, int cols) { (void)rows, (void)cols; }
    };

    static constexpr int InitialColumnCount = 2;
    static constexpr int InitialRowCount = 11;
    // The last row that clearTable() empties, from row 1, whatever the row count.
    static constexpr int LastClearedRow = 10;
    static constexpr std::string_view HeaderStart = "D\xC3\xA9"
                                                    "but";
    static constexpr std::string_view HeaderEnd = "Fin";
    // The optional third column: the days on which each row acts (see week_days.h); a table without it,
    // or with it empty in every data row, acts every day.
    static constexpr int DaysColumn = 2;
    static constexpr std::string_view HeaderDays = "Jours";

    ScheduleTable() : ScheduleTable(InitialColumnCount, InitialRowCount) {}
    // A table of the given size, every cell empty.
    ScheduleTable(int cols, int rows);

    // A copy takes the cells, not the listeners. An assignment reaches this table's listeners as a reset;
    // a table moved from is left without rows or columns.
    ScheduleTable(const ScheduleTable &other);
    ScheduleTable(ScheduleTable &&other) noexcept;
    ScheduleTable &operator=(const ScheduleTable &other);
    ScheduleTable &operator=(ScheduleTable &&other) noexcept;
    ~ScheduleTable() = default;

    int columnCount() const { return grid_.colCount; }
    int rowCount() const { return grid_.rowCount; }
    // One header row whenever the table has a cell; none once the table has been emptied.
    int fixedRowCount() const { return grid_.rowCount > 0 && grid_.colCount > 0 ? 1 : 0; }

    // Rows 0 to n-1 keep their texts, rows from n on are dropped, added rows are empty.
    void setRowCount(int n);
    // As setRowCount for columns; n = 0 empties the table entirely (no rows, no columns).
    void setColumnCount(int n);

    // Throws CellIndexError outside the table.
    const std::string &cell(int col, int row) const;
    // Stores text up to its first NUL. Throws CellIndexError outside the table, changing nothing.
    void setCell(int col, int row, std::string_view text);

    // The number of columns up to the row's last non-empty cell: every cell to the right of it is empty.
    // Throws CellIndexError for a row outside the table.
    int filledWidth(int row) const;

    // Appends a row of width cells: the first ones take the texts (moved out, each up to its first NUL),
    // the others are empty. The table widens to the widest row. For building a table line by line.
    void appendRow(std::vector<std::string> &texts, std::size_t width);
    // Room for this many rows, so that appending up to them moves no cell.
    void reserveRows(int rows);

    // Cell (0, 0) := "Début", then cell (1, 0) := "Fin".
    void writeHeaders();
    // Empties rows 1 to LastClearedRow, start cell then end cell, then writes the headers.
    // Stops at the first cell outside the table, keeping what it already wrote.
    void clearTable();

    // Between these, changes are reported to the listeners as one reset; calls nest.
    void beginUpdate();
    void endUpdate();

    // The same size and the same text in every cell; the listeners play no part.
    friend bool operator==(const ScheduleTable &a, const ScheduleTable &b);

    // Following the table needs only read access to it. A listener removes itself before it goes away.
    void addListener(Listener *listener) const;
    void removeListener(Listener *listener) const;
    // Asks every listener to make room for a table of that size; throws std::bad_alloc where one cannot.
    void makeRoomFor(int rows, int cols) const {
        for (Listener *listener : listeners_)
            listener->makeRoomFor(rows, cols);
    }

private:
    static constexpr int WholeColumns = 2;

    struct Grid {
        // One text per row in each, whatever the column count: a column past columnCount holds empty texts.
        std::array<std::vector<std::string>, WholeColumns> whole;
        // rest[row][col - WholeColumns], up to the row's last non-empty cell; rows past its end have none.
        std::vector<std::vector<std::string>> rest;
        int colCount = 0;
        int rowCount = 0;
    };

    bool inside(int col, int row) const;
    // Stores the text in the cell and gives back the one it held; a failure changes nothing.
    std::string replace(int col, int row, std::string &&text);
    // Exchanges all the cells with those of grid, reported to the listeners as a reset.
    void swapGrid(Grid &grid) noexcept;
    void aboutToReshape() noexcept;
    void reshaped() noexcept;

    Grid grid_;
    int updateDepth_ = 0;
    mutable std::vector<Listener *> listeners_;
};

} // namespace programmateur
