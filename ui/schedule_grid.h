#pragma once

#include "time/locale_items.h"

#include <QTableView>

namespace programmateur {

class ScheduleTable;
class ScheduleTableModel;

// The schedule grid: view and in-place editor of the schedule table. Every change of the edited text
// reaches the table at once; Delete empties the current cell; copy and paste work on rectangles of
// tab-separated cells, and a paste never grows the table (nor widens it to the days column). Tab and
// Shift+Tab leave the grid for the next or previous control, also from a cell editor, whose text is then
// kept.
//
// While the table has cells the grid has a current cell, also after the table was reset (loaded) and
// after a click on the empty area below the rows, so that the first key typed opens its editor; keys
// never search the cells for their text.
//
// A start or end time that never acts (see ScheduleTableModel) is marked, by the locale items given.
//
// A days cell (the third column, shown also for a table of two columns) is edited with the days editor
// (WeekDaysEditor) over the cell: its text reaches the table as the edit ends. Ctrl++ in the grid, and
// appendRow(), add an empty row at the end of the table.
class ScheduleGrid : public QTableView {
public:
    static constexpr int DefaultColWidth = 110;
    static constexpr int DefaultRowHeight = 24;

    ScheduleGrid(ScheduleTable &table, QWidget *parent);

    // The items of the time text that the marks of times that never act follow.
    void setLocaleItems(const LocaleItems &locale);

    // Appends an empty data row to the table (see ScheduleTableModel::appendRow), makes its start cell
    // current and gives the grid the focus. An open editor keeps its text first. Throws std::bad_alloc.
    void appendRow();

    void copySelection() const;
    void paste(const QString &text);

    // Shows and edits table from now on in place of the table shown, with the same locale items; the
    // current cell stays at its place as far as the new table reaches.
    void setTable(ScheduleTable &table);

    void keyboardSearch(const QString &search) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // Keeps the current cell's place, for after a reset or a change of table.
    void rememberCurrentCell();
    // Makes a cell current where none is: the one that was current before the reset, as far as the table
    // still reaches, or the first.
    void keepACurrentCell();

    ScheduleTableModel *model_;
    // The current cell's place before a reset of the table.
    int lastRow_ = 0;
    int lastCol_ = 0;
};

} // namespace programmateur
