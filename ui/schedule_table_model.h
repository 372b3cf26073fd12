#pragma once

#include "schedule/schedule_table.h"
#include "time/locale_items.h"

#include <QAbstractTableModel>

#include <memory>

namespace programmateur {

// The schedule table as a Qt model: the header row becomes the horizontal header, so model row r is
// table row r + 1 and only data cells can be selected or edited. Texts cross as UTF-8; a cell is
// converted only for display and when the user edits it.
//
// A time that never acts is marked: a start or end cell that is not empty and not byte for byte the time
// text of some second under the locale items (setLocaleItems()) has a tint for background and a tooltip
// that says how the clock writes the time the cell reads as. A days cell (the third column) whose text
// cannot be read as days has the same tint and a tooltip that says the row acts on no day.
//
// A table of two columns shows a third, the days column headed "Jours", empty: a virtual column. Writing
// a text that is not empty in one of its cells first widens the table to three columns and writes the
// header "Jours", in one update of the table, then writes the cell; the model's rows and columns stay as
// they were, so that the views keep their current cell and editor. An empty text there changes nothing.
//
// Before a load replaces the table, the model asks for the memory its views will need to lay out the new
// rows and columns, and refuses the load with std::bad_alloc where it cannot be had: a failed allocation
// inside the views' layout would end the process.
class ScheduleTableModel : public QAbstractTableModel, private ScheduleTable::Listener {
public:
    ScheduleTableModel(ScheduleTable &table, QObject *parent);
    ~ScheduleTableModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    // The items of the time text that the marks follow; a change remarks the cells.
    void setLocaleItems(const LocaleItems &locale);
    LocaleItems localeItems() const { return locale_; }

    // A cell, and a header, is shown up to this many bytes, far more than a column shows, and then an
    // ellipsis: a very long cell (a file of one line of 100 MB) costs the view nothing at each repaint.
    // Editing takes it whole.
    static constexpr std::size_t DisplayedBytes = 1024;
    static QString displayText(std::string_view cell);

    // The columns the table holds: one fewer than the model's while the days column is virtual.
    int tableColumnCount() const { return table_.columnCount(); }

    // Appends an empty data row to the table, with a header row and two columns first for a table that has
    // none; gives the new row's start cell. Throws std::bad_alloc, which leaves a table that had rows as
    // it was.
    QModelIndex appendRow();

private:
    void cellChanged(int col, int row, std::string_view previous) noexcept override;
    void tableAboutToBeReset() noexcept override;
    void tableReset() noexcept override;
    void makeRoomFor(int rows, int cols) override;

    // Whether the cell is a start or end cell that never acts.
    bool neverActs(int col, const std::string &cell) const;
    // Whether the cell is a days cell that cannot be read.
    static bool daysUnreadable(int col, const std::string &cell);
    // Whether the days column is shown without being in the table.
    bool daysColumnIsVirtual() const;
    // Widens a two-column table to the days column, with its header, in one update of the table.
    void widenForDays();

    ScheduleTable &table_;
    LocaleItems locale_;
    // Held for a moment by makeRoomFor.
    std::unique_ptr<char[]> room_;
    // While the model widens the table for the days column: its reset is no change of the model's shape.
    bool widening_ = false;
};

} // namespace programmateur
