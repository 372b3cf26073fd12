#include "schedule/schedule_table.h"

#include <cstdio>

namespace programmateur {

namespace {

std::string IndexMessage(int col, int row) {
    char text[80];
    std::snprintf(text, sizeof text, "Index Out of range Cell[Col=%d Row=%d]", col, row);
    return text;
}

void RequireCount(int n) {
    if (n < 0)
        throw std::invalid_argument("negative table size");
}

} // namespace

EGridException::EGridException(int col, int row) : std::runtime_error(IndexMessage(col, row)) {}

TScheduleTable::TScheduleTable()
    : columns_(InitialColCount, std::vector<std::string>(InitialRowCount)), rowCount_(InitialRowCount) {}

void TScheduleTable::SetRowCount(int n) {
    RequireCount(n);
    if (n == rowCount_)
        return;
    AboutToReshape();
    for (auto &column : columns_)
        column.resize(n);
    rowCount_ = n;
    Reshaped();
}

void TScheduleTable::SetColCount(int n) {
    RequireCount(n);
    // Zero empties the table also when it has rows but no columns left.
    if (n == ColCount() && (n != 0 || rowCount_ == 0))
        return;
    AboutToReshape();
    if (n == 0) {
        columns_.clear();
        rowCount_ = 0;
    } else {
        columns_.resize(n, std::vector<std::string>(rowCount_));
    }
    Reshaped();
}

bool TScheduleTable::Inside(int col, int row) const {
    return col >= 0 && col < ColCount() && row >= 0 && row < rowCount_;
}

const std::string &TScheduleTable::Cells(int col, int row) const {
    if (!Inside(col, row))
        throw EGridException(col, row);
    return columns_[col][row];
}

void TScheduleTable::SetCells(int col, int row, std::string_view text) {
    if (!Inside(col, row))
        throw EGridException(col, row);
    text = text.substr(0, text.find('\0'));
    std::string &cell = columns_[col][row];
    if (cell == text)
        return;
    cell.assign(text);
    if (listener_ && updateDepth_ == 0)
        listener_->CellChanged(col, row);
}

void TScheduleTable::WriteHeaders() {
    SetCells(0, 0, HeaderStart);
    SetCells(1, 0, HeaderEnd);
}

void TScheduleTable::RazGrid() {
    for (int row = 1; row <= RazGridLastRow; ++row) {
        SetCells(0, row, {});
        SetCells(1, row, {});
    }
    WriteHeaders();
}

void TScheduleTable::BeginUpdate() {
    if (updateDepth_++ == 0 && listener_)
        listener_->TableAboutToBeReset();
}

void TScheduleTable::EndUpdate() {
    if (updateDepth_ > 0 && --updateDepth_ == 0 && listener_)
        listener_->TableReset();
}

void TScheduleTable::AboutToReshape() {
    if (listener_ && updateDepth_ == 0)
        listener_->TableAboutToBeReset();
}

void TScheduleTable::Reshaped() {
    if (listener_ && updateDepth_ == 0)
        listener_->TableReset();
}

} // namespace programmateur
