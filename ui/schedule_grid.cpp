#include "ui/schedule_grid.h"

#include "schedule/schedule_table.h"
#include "ui/schedule_table_model.h"
#include "ui/week_days_editor.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyledItemDelegate>

#include <algorithm>

namespace programmateur {

namespace {

// Commits the editor's text on every change, and leaves the editor alone when the table reports back
// the text it already shows, so that the cursor stays where the user is typing. A days cell has the
// days editor instead, which writes its text once, as its edit ends, and only when a day was toggled.
class LiveEditDelegate : public QStyledItemDelegate {
public:
    explicit LiveEditDelegate(ScheduleGrid *grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override {
        if (index.column() == ScheduleTable::DaysColumn)
            return createDaysEditor(parent, index);
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            connect(line, &QLineEdit::textEdited, this,
                    [this, line] { emit const_cast<LiveEditDelegate *>(this)->commitData(line); });
        }
        return editor;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override {
        if (auto *days = qobject_cast<WeekDaysEditor *>(editor)) {
            // The choice being made stays when the table reports a change.
            if (!days->isChanged())
                days->setText(index.data(Qt::EditRole).toString().toStdString());
            return;
        }
        auto *line = qobject_cast<QLineEdit *>(editor);
        if (line && line->text() == index.data(Qt::EditRole).toString())
            return;
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override {
        if (auto *days = qobject_cast<WeekDaysEditor *>(editor)) {
            if (days->isChanged())
                model->setData(index, QString::fromStdString(days->text()), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override {
        if (!qobject_cast<WeekDaysEditor *>(editor)) {
            QStyledItemDelegate::updateEditorGeometry(editor, option, index);
            return;
        }
        // Wider and higher than a cell: at the cell, moved left and up as far as it takes to be seen whole.
        const QSize size = editor->sizeHint();
        const QRect area = editor->parentWidget()->rect();
        QPoint at = option.rect.topLeft();
        at.setX(std::max(0, std::min(at.x(), area.width() - size.width())));
        at.setY(std::max(0, std::min(at.y(), area.height() - size.height())));
        editor->setGeometry(QRect(at, size));
    }

private:
    QWidget *createDaysEditor(QWidget *parent, const QModelIndex &index) const {
        auto *editor = new WeekDaysEditor(parent);
        const QPersistentModelIndex cell(index);
        connect(editor, &WeekDaysEditor::finished, this, [this, editor, cell](WeekDaysEditor::Ending ending) {
            // An editor that the grid has let go already (its table was reset) has nothing to end.
            if (!cell.isValid() || grid_->indexWidget(cell) != editor)
                return;
            auto *self = const_cast<LiveEditDelegate *>(this);
            // The focus goes back to the grid before the editor goes, so that hiding the editor moves it
            // nowhere else; a focus already elsewhere stays there.
            if (editor->isAncestorOf(QApplication::focusWidget()))
                grid_->setFocus(Qt::OtherFocusReason);
            if (ending != WeekDaysEditor::Ending::Drop)
                emit self->commitData(editor);
            switch (ending) {
            case WeekDaysEditor::Ending::Keep:
                emit self->closeEditor(editor, SubmitModelCache);
                break;
            case WeekDaysEditor::Ending::Drop:
                emit self->closeEditor(editor, RevertModelCache);
                break;
            case WeekDaysEditor::Ending::KeepAndNext:
                emit self->closeEditor(editor, EditNextItem);
                break;
            case WeekDaysEditor::Ending::KeepAndPrevious:
                emit self->closeEditor(editor, EditPreviousItem);
                break;
            }
        });
        return editor;
    }

    ScheduleGrid *grid_;
};

} // namespace

ScheduleGrid::ScheduleGrid(ScheduleTable &table, QWidget *parent)
    : QTableView(parent), model_(new ScheduleTableModel(table, this)) {
    setModel(model_);
    setItemDelegate(new LiveEditDelegate(this));
    verticalHeader()->hide();
    horizontalHeader()->setDefaultSectionSize(DefaultColWidth);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(DefaultRowHeight);
    verticalHeader()->setDefaultSectionSize(DefaultRowHeight);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setShowGrid(true);
    setWordWrap(false);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (currentIndex().isValid()) {
            lastRow_ = currentIndex().row();
            lastCol_ = currentIndex().column();
        }
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { keepACurrentCell(); });

    auto *append = new QAction(QStringLiteral("Ajouter une ligne"), this);
    append->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus));
    append->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(append, &QAction::triggered, this, &ScheduleGrid::appendRow);
    addAction(append);
}

void ScheduleGrid::appendRow() {
    // An open editor keeps what it holds: the new row resets the views. The focus leaving it ends it so;
    // one that is still open is ended here.
    setFocus(Qt::OtherFocusReason);
    if (QWidget *editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    const QModelIndex start = model_->appendRow();
    setCurrentIndex(start);
    scrollTo(start);
}

void ScheduleGrid::setLocaleItems(const LocaleItems &locale) {
    model_->setLocaleItems(locale);
}

void ScheduleGrid::keepACurrentCell() {
    const int rows = model_->rowCount();
    const int cols = model_->columnCount();
    if (currentIndex().isValid() || rows == 0 || cols == 0)
        return;
    const QModelIndex cell = model_->index(std::min(lastRow_, rows - 1), std::min(lastCol_, cols - 1));
    // Current without being selected, as a cell the keyboard moved to.
    selectionModel()->setCurrentIndex(cell, QItemSelectionModel::NoUpdate);
}

void ScheduleGrid::keyboardSearch(const QString &) {
    // A typed key edits the current cell; it never moves to a cell whose text begins with it.
}

void ScheduleGrid::focusInEvent(QFocusEvent *event) {
    QTableView::focusInEvent(event);
    keepACurrentCell();
}

void ScheduleGrid::keyPressEvent(QKeyEvent *event) {
    if (state() != QAbstractItemView::EditingState) {
        if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
            if (currentIndex().isValid())
                model_->setData(currentIndex(), QString(), Qt::EditRole);
            return;
        }
        if (event->matches(QKeySequence::Copy)) {
            copySelection();
            return;
        }
        if (event->matches(QKeySequence::Paste)) {
            paste(QApplication::clipboard()->text());
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void ScheduleGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) {
    // The delegate ends an edit with these hints on Tab and Shift+Tab only; the view would open the
    // editor of the next cell. The focus goes back to the grid first and then on along the tab chain, so
    // neither move is an entry into the grid.
    if (hint != QAbstractItemDelegate::EditNextItem && hint != QAbstractItemDelegate::EditPreviousItem) {
        QTableView::closeEditor(editor, hint);
        return;
    }
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    focusNextPrevChild(hint == QAbstractItemDelegate::EditNextItem);
}

void ScheduleGrid::copySelection() const {
    const QModelIndexList cells = selectionModel()->selectedIndexes();
    if (cells.isEmpty())
        return;
    int top = cells.first().row(), bottom = top, left = cells.first().column(), right = left;
    for (const QModelIndex &cell : cells) {
        top = std::min(top, cell.row());
        bottom = std::max(bottom, cell.row());
        left = std::min(left, cell.column());
        right = std::max(right, cell.column());
    }
    QStringList lines;
    for (int row = top; row <= bottom; ++row) {
        QStringList fields;
        for (int col = left; col <= right; ++col)
            fields << model_->index(row, col).data(Qt::EditRole).toString();
        lines << fields.join(u'\t');
    }
    QApplication::clipboard()->setText(lines.join(u'\n'));
}

void ScheduleGrid::paste(const QString &text) {
    // The paste starts at the top-left cell of the selection, or at the current cell without one.
    QModelIndex start = currentIndex();
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (!selected.isEmpty()) {
        int top = selected.first().row(), left = selected.first().column();
        for (const QModelIndex &cell : selected) {
            top = std::min(top, cell.row());
            left = std::min(left, cell.column());
        }
        start = model_->index(top, left);
    }
    if (!start.isValid())
        return;
    // A line ends in LF, CR LF (a spreadsheet, a Windows clipboard) or CR alone; no line end stays in a cell.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineEnd);
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    // Only into the table's own columns: a paste never widens it to the days column.
    const int columns = std::min(model_->columnCount(), model_->tableColumnCount());
    for (int i = 0; i < lines.size() && start.row() + i < model_->rowCount(); ++i) {
        const QStringList fields = lines[i].split(u'\t');
        for (int j = 0; j < fields.size() && start.column() + j < columns; ++j)
            model_->setData(model_->index(start.row() + i, start.column() + j), fields[j], Qt::EditRole);
    }
}

void ScheduleGrid::rememberCurrentCell() {
    if (currentIndex().isValid()) {
        lastRow_ = currentIndex().row();
        lastCol_ = currentIndex().column();
    }
}

void ScheduleGrid::setTable(ScheduleTable &table) {
    rememberCurrentCell();
    ScheduleTableModel *shown = model_;
    model_ = new ScheduleTableModel(table, this);
    model_->setLocaleItems(shown->localeItems());
    // Closes an open editor, whose text the table already holds, and replaces the selection model.
    setModel(model_);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { rememberCurrentCell(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { keepACurrentCell(); });
    // The old selection model goes with its model.
    delete shown;
    keepACurrentCell();
}

} // namespace programmateur
