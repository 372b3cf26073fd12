#pragma once

#include <QTableView>

namespace programmateur {

class TScheduleTable;
class TScheduleTableModel;

// The schedule grid: view and in-place editor of the schedule table. Every change of the edited text
// reaches the table at once; Delete empties the current cell; copy and paste work on rectangles of
// tab-separated cells, and a paste never grows the table. Tab and Shift+Tab leave the grid for the next or
// previous control, also from a cell editor, whose text is then kept.
class TStringGrid : public QTableView {
public:
    static constexpr int DefaultColWidth = 110;
    static constexpr int DefaultRowHeight = 24;

    TStringGrid(TScheduleTable &table, QWidget *parent);

    void CopySelection() const;
    void Paste(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    TScheduleTableModel *model_;
};

} // namespace programmateur
