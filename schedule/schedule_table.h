#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace programmateur {

// Raised for a cell position outside the table.
class EGridException : public std::runtime_error {
public:
    EGridException(int col, int row);
};

// The text cells of the schedule: column 0 holds start times, column 1 end times, row 0 the headers.
// Cells are UTF-8 bytes held exactly as written; they are never trimmed or converted.
class TScheduleTable {
public:
    // Told about every change, so that a view can follow the table.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void CellChanged(int col, int row) = 0;
        // Bracket a change of size, or a batch of changes made between BeginUpdate and EndUpdate.
        virtual void TableAboutToBeReset() = 0;
        virtual void TableReset() = 0;
    };

    static constexpr int InitialColCount = 2;
    static constexpr int InitialRowCount = 11;
    // The reset empties rows 1 to this constant, whatever the row count.
    static constexpr int RazGridLastRow = 10;
    static constexpr std::string_view HeaderStart = "D\xC3\xA9"
                                                    "but";
    static constexpr std::string_view HeaderEnd = "Fin";

    TScheduleTable();

    int ColCount() const { return static_cast<int>(columns_.size()); }
    int RowCount() const { return rowCount_; }
    // One header row whenever the table has a cell; none once the table has been emptied.
    int FixedRows() const { return rowCount_ > 0 && !columns_.empty() ? 1 : 0; }

    // Rows 0 to n-1 keep their texts, rows from n on are dropped, added rows are empty.
    void SetRowCount(int n);
    // As SetRowCount for columns; n = 0 empties the table entirely (no rows, no columns).
    void SetColCount(int n);

    // Throws EGridException outside the table.
    const std::string &Cells(int col, int row) const;
    // Stores text up to its first NUL. Throws EGridException outside the table, changing nothing.
    void SetCells(int col, int row, std::string_view text);

    // Cell (0, 0) := "Début", then cell (1, 0) := "Fin".
    void WriteHeaders();
    // Empties rows 1 to RazGridLastRow, start cell then end cell, then writes the headers.
    // Stops at the first cell outside the table, keeping what it already wrote.
    void RazGrid();

    // Between these, changes are reported to the listener as one reset; calls nest.
    void BeginUpdate();
    void EndUpdate();

    void SetListener(Listener *listener) { listener_ = listener; }

private:
    bool Inside(int col, int row) const;
    void AboutToReshape();
    void Reshaped();

    std::vector<std::vector<std::string>> columns_;
    int rowCount_ = 0;
    int updateDepth_ = 0;
    Listener *listener_ = nullptr;
};

} // namespace programmateur
