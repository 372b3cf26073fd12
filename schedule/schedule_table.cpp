/*
 * Stores the table in two parts: the first two columns as vectors with one text per row, and
 * further columns as short vectors per row that stop at the last non-empty cell. cell, replace and
 * filledWidth bridge the two, and every change must keep those ends trimmed. Changes of shape run
 * between aboutToReshape and reshaped, which tell the listeners, while setCell reports a single
 * cell; inside an open update both stay silent. Memory is obtained before listeners are told, so
 * that a failure leaves them nothing to undo.
 */
#include "schedule/schedule_table.h"

#include "schedule/large_pages.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <utility>

namespace programmateur {

namespace {

// What a cell that holds nothing reads as.
const std::string emptyText;

std::string indexMessage(int col, int row) {
    char text[80];
    // Two ints of 11 characters, such as -2147483648, make a message of 56, so the buffer is large
    // enough.
    std::snprintf(text, sizeof text, "Index Out of range Cell[Col=%d Row=%d]", col, row);
    return text;
}

// An index already checked to be in range, as the containers count.
std::size_t index(int i) {
    return static_cast<std::size_t>(i);
}

// Must run before a count is cast to std::size_t, where -1 would become a huge size.
void requireCount(int n) {
    if (n < 0)
        throw std::invalid_argument("negative table size");
}

// Makes room for size elements, at least doubling, so that a vector grown one element at a time is
// copied a bounded number of times.
template <typename T> void reserve(std::vector<T> &items, std::size_t size) {
    if (items.capacity() >= size)
        return;
    // With a capacity of 100, asking for 101 gives at least 200.
    items.reserve(std::max(size, 2 * items.capacity()));
    adviseLargePages(items.data(), items.capacity() * sizeof(T));
}

// Drops the empty cells at the end of a row of further columns; a row left without cells frees its memory.
void trimRow(std::vector<std::string> &row) {
    // Empty cells between texts stay, since they hold the positions: "a", "", "b", "" becomes "a",
    // "", "b".
    while (!row.empty() && row.back().empty())
        row.pop_back();
    if (row.empty())
        std::vector<std::string>().swap(row);
}

} // namespace

CellIndexError::CellIndexError(int col, int row, std::string reason)
    : Error(indexMessage(col, row), std::move(reason)) {}

ScheduleTable::ScheduleTable(int cols, int rows) {
    requireCount(cols);
    requireCount(rows);
    // Both vectors get their rows even when cols is 0 or 1; colCount alone tells which columns
    // exist.
    for (auto &column : grid_.whole)
        column.resize(static_cast<std::size_t>(rows));
    grid_.colCount = cols;
    grid_.rowCount = rows;
}

// The copy starts outside any update, even when other is in the middle of one.
ScheduleTable::ScheduleTable(const ScheduleTable &other) : grid_(other.grid_) {}

ScheduleTable::ScheduleTable(ScheduleTable &&other) noexcept {
    other.swapGrid(grid_);
}

ScheduleTable &ScheduleTable::operator=(const ScheduleTable &other) {
    if (this != &other) {
        // Copying may throw, so it is done before the listeners hear of a reset.
        Grid copy = other.grid_;
        swapGrid(copy);
    }
    return *this;
}

ScheduleTable &ScheduleTable::operator=(ScheduleTable &&other) noexcept {
    if (this != &other) {
        // This table's old cells end up in taken and go with it, once the listeners have been told.
        Grid taken;
        // Two resets follow: the listeners of other see it emptied, then those of this table see
        // the new cells.
        other.swapGrid(taken);
        swapGrid(taken);
    }
    return *this;
}

void ScheduleTable::setRowCount(int n) {
    requireCount(n);
    if (n == grid_.rowCount)
        return;
    const auto rows = static_cast<std::size_t>(n);
    // The only allocation comes first, so that a failure leaves the table as it was.
    for (auto &column : grid_.whole)
        column.reserve(rows);
    // From here nothing allocates, so the reset announced now is sure to be completed.
    aboutToReshape();
    for (auto &column : grid_.whole)
        column.resize(rows);
    // Cut but not grown: rows past the end of rest read as empty.
    if (grid_.rest.size() > rows)
        grid_.rest.resize(rows);
    grid_.rowCount = n;
    reshaped();
}

void ScheduleTable::setColumnCount(int n) {
    requireCount(n);
    // Zero empties the table also when it has rows but no columns left.
    if (n == grid_.colCount && (n != 0 || grid_.rowCount == 0))
        return;
    if (n == 0) {
        Grid empty;
        swapGrid(empty);
        return;
    }
    aboutToReshape();
    if (n < grid_.colCount) {
        // Runs only when n is 1. The second vector keeps its rows, so its old texts would show
        // again if the table were widened later.
        for (int col = n; col < WholeColumns; ++col)
            for (std::string &text : grid_.whole[index(col)])
                std::string().swap(text);
        if (n <= WholeColumns) {
            std::vector<std::vector<std::string>>().swap(grid_.rest);
        } else {
            const auto restWidth = static_cast<std::size_t>(n - WholeColumns);
            for (auto &row : grid_.rest) {
                if (row.size() > restWidth) {
                    row.resize(restWidth);
                    // The cut may leave an empty cell last: "a", "", "b" cut to two cells must
                    // shrink to "a", or filledWidth would count too far.
                    trimRow(row);
                }
            }
        }
    }
    grid_.colCount = n;
    reshaped();
}

bool ScheduleTable::inside(int col, int row) const {
    return col >= 0 && col < grid_.colCount && row >= 0 && row < grid_.rowCount;
}

// The reference points into the table's storage, so a later change to the table may invalidate it;
// copy the text to keep it.
const std::string &ScheduleTable::cell(int col, int row) const {
    if (!inside(col, row))
        throw CellIndexError(col, row);
    if (col < WholeColumns)
        return grid_.whole[index(col)][index(row)];
    const auto r = static_cast<std::size_t>(row);
    const auto c = static_cast<std::size_t>(col - WholeColumns);
    if (r < grid_.rest.size() && c < grid_.rest[r].size())
        return grid_.rest[r][c];
    return emptyText;
}

void ScheduleTable::setCell(int col, int row, std::string_view text) {
    if (!inside(col, row))
        throw CellIndexError(col, row);
    text = text.substr(0, text.find('\0'));
    // Besides sparing the listeners, this guarantees replace that an empty new text meets a
    // non-empty old one, which it relies on to index rest.
    if (cell(col, row) == text)
        return;
    // The text is copied before any storage moves, so it may be a view of a cell of this same
    // table.
    const std::string previous = replace(col, row, std::string(text));
    if (updateDepth_ == 0)
        for (Listener *listener : listeners_)
            listener->cellChanged(col, row, previous);
}

std::string ScheduleTable::replace(int col, int row, std::string &&text) {
    if (col < WholeColumns)
        return std::exchange(grid_.whole[index(col)][index(row)], std::move(text));
    const auto r = static_cast<std::size_t>(row);
    const auto c = static_cast<std::size_t>(col - WholeColumns);
    auto &rest = grid_.rest;
    if (text.empty()) {
        // The cell held a text, so it is stored.
        std::string previous = std::exchange(rest[r][c], {});
        trimRow(rest[r]);
        return previous;
    }
    if (rest.size() <= r)
        rest.resize(r + 1);
    // Cells skipped over become empty texts: writing column 4 in a bare row stores three cells,
    // the first two empty. The new text comes last, so the row stays trimmed.
    if (rest[r].size() <= c)
        rest[r].resize(c + 1);
    return std::exchange(rest[r][c], std::move(text));
}

int ScheduleTable::filledWidth(int row) const {
    if (row < 0 || row >= grid_.rowCount)
        throw CellIndexError(0, row);
    const auto r = static_cast<std::size_t>(row);
    // The last stored cell is non-empty, so the length is enough: one stored cell gives a width of
    // 3, whatever columns 0 and 1 hold.
    if (r < grid_.rest.size() && !grid_.rest[r].empty())
        return WholeColumns + static_cast<int>(grid_.rest[r].size());
    for (int col = std::min(grid_.colCount, WholeColumns); col > 0; --col)
        if (!grid_.whole[index(col - 1)][r].empty())
            return col;
    return 0;
}

bool operator==(const ScheduleTable &a, const ScheduleTable &b) {
    if (a.columnCount() != b.columnCount() || a.rowCount() != b.rowCount())
        return false;
    for (int row = 0; row < a.rowCount(); ++row) {
        // Past the wider of the two rows both are empty, so nothing is left to compare.
        const int width = std::max(a.filledWidth(row), b.filledWidth(row));
        for (int col = 0; col < width; ++col)
            if (a.cell(col, row) != b.cell(col, row))
                return false;
    }
    return true;
}

void ScheduleTable::appendRow(std::vector<std::string> &texts, std::size_t width) {
    if (grid_.rowCount == INT_MAX || width > INT_MAX || texts.size() > width)
        throw std::length_error("row does not fit the table");
    // Without a NUL, find gives npos, for which erase would throw; size() erases nothing instead.
    for (std::string &text : texts)
        text.erase(std::min(text.find('\0'), text.size()));
    // Counts the further cells to store, without the empty ones at the end: five texts with only
    // the last one empty give 2.
    std::size_t restWidth = texts.size() > WholeColumns ? texts.size() - WholeColumns : 0;
    while (restWidth > 0 && texts[WholeColumns + restWidth - 1].empty())
        --restWidth;

    // Everything that allocates comes first, so that a failure leaves the table as it was.
    const auto row = static_cast<std::size_t>(grid_.rowCount);
    for (auto &column : grid_.whole)
        reserve(column, row + 1);
    std::vector<std::string> rest;
    if (restWidth > 0) {
        reserve(grid_.rest, row + 1);
        rest.reserve(restWidth);
    }

    aboutToReshape();
    for (std::size_t col = 0; col < WholeColumns; ++col)
        grid_.whole[col].push_back(col < texts.size() ? std::move(texts[col]) : std::string());
    if (restWidth > 0) {
        const auto first = texts.begin() + WholeColumns;
        rest.assign(std::make_move_iterator(first),
                    std::make_move_iterator(first + static_cast<std::ptrdiff_t>(restWidth)));
        // Earlier rows that had no further cells get empty vectors here, within the room reserved
        // above.
        grid_.rest.resize(row + 1);
        grid_.rest[row] = std::move(rest);
    }
    // The full width counts, empty cells included: two texts with a width of 5 make the table at
    // least five columns wide.
    grid_.colCount = std::max(grid_.colCount, static_cast<int>(width));
    ++grid_.rowCount;
    reshaped();
}

void ScheduleTable::reserveRows(int rows) {
    requireCount(rows);
    for (auto &column : grid_.whole)
        reserve(column, static_cast<std::size_t>(rows));
}

void ScheduleTable::writeHeaders() {
    setCell(0, 0, HeaderStart);
    setCell(1, 0, HeaderEnd);
}

void ScheduleTable::clearTable() {
    // Each cell that held a text is reported on its own, unless the caller has opened an update.
    for (int row = 1; row <= LastClearedRow; ++row) {
        setCell(0, row, {});
        setCell(1, row, {});
    }
    writeHeaders();
}

void ScheduleTable::beginUpdate() {
    // Only the outermost call announces the reset; nested ones just raise the depth.
    if (updateDepth_++ == 0)
        for (Listener *listener : listeners_)
            listener->tableAboutToBeReset();
}

void ScheduleTable::endUpdate() {
    // A call without a matching beginUpdate is ignored, so the depth cannot go below zero.
    if (updateDepth_ > 0 && --updateDepth_ == 0)
        for (Listener *listener : listeners_)
            listener->tableReset();
}

void ScheduleTable::addListener(Listener *listener) const {
    // Duplicates are not checked: a listener added twice is told twice, and one removal drops
    // both. Listeners must not add or remove any while being told, since that would disturb the
    // loop over this vector.
    listeners_.push_back(listener);
}

void ScheduleTable::removeListener(Listener *listener) const {
    std::erase(listeners_, listener);
}

void ScheduleTable::swapGrid(Grid &grid) noexcept {
    aboutToReshape();
    // Exchanges buffers without copying texts; the old cells are left in grid, for the caller to
    // release.
    std::swap(grid_, grid);
    reshaped();
}

void ScheduleTable::aboutToReshape() noexcept {
    if (updateDepth_ == 0)
        for (Listener *listener : listeners_)
            listener->tableAboutToBeReset();
}

void ScheduleTable::reshaped() noexcept {
    if (updateDepth_ == 0)
        for (Listener *listener : listeners_)
            listener->tableReset();
}

} // namespace programmateur
