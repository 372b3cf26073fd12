#include "ui/history_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QStyledItemDelegate>

#include <algorithm>

namespace programmateur {

namespace {

// Draws the lines as the view's default does and keeps the size of each distinct text: a history holds
// few distinct lines (the table's times, the modes), so laying out a long history measures each of them
// once rather than each line. The sizes are measured again when the width or the font changes.
class LineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        if (option.rect.width() != width_ || option.font != font_) {
            sizes_.clear();
            width_ = option.rect.width();
            font_ = option.font;
        }
        const QString text = index.data(Qt::DisplayRole).toString();
        const auto known = sizes_.constFind(text);
        if (known != sizes_.cend())
            return *known;
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (sizes_.size() >= MaxKept)
            sizes_.clear();
        sizes_.insert(text, size);
        return size;
    }

private:
    static constexpr qsizetype MaxKept = 4096;

    mutable QHash<QString, QSize> sizes_;
    mutable int width_ = -1;
    mutable QFont font_;
};

} // namespace

HistoryView::HistoryView(QWidget *parent) : QListView(parent) {
    setItemDelegate(new LineDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A line too long for the panel wraps: the panel has no scroll bars to show it otherwise.
    setWordWrap(true);
    setTextElideMode(Qt::ElideNone);
    setTabKeyNavigation(false);
}

QString HistoryView::selectedText() const {
    QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &line : selected)
        lines << line.data(Qt::DisplayRole).toString();
    return lines.join(u'\n');
}

void HistoryView::copySelection() const {
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void HistoryView::keyPressEvent(QKeyEvent *event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    QListView::keyPressEvent(event);
}

void HistoryView::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    QAction *copy = menu.addAction(QStringLiteral("Copy"), this, &HistoryView::copySelection);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(selectionModel() && selectionModel()->hasSelection());
    QAction *all = menu.addAction(QStringLiteral("Select All"), this, &QAbstractItemView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(model() && model()->rowCount() > 0);
    menu.exec(event->globalPos());
}

void HistoryView::rowsInserted(const QModelIndex &parent, int start, int end) {
    QListView::rowsInserted(parent, start, end);
    scrollToBottom();
}

} // namespace programmateur
