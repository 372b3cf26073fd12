#pragma once

#include <QListView>

namespace programmateur {

// The list of the window's "Historique" panel: a read-only view of the history's lines, the newest last and
// scrolled into view as lines come. A line too long for the panel wraps, so that every line shows whole
// without scroll bars; its tooltip is its text. Lines can be selected (with the mouse, Shift
// and Ctrl, or Ctrl+A) and copied (Ctrl+C or the context menu), one line of text each. It draws only the
// lines in sight, whatever the history's length.
class HistoryView : public QListView {
    Q_OBJECT

public:
    explicit HistoryView(QWidget *parent);

    // The selected lines, in the history's order, one a line.
    QString selectedText() const;
    void copySelection() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
};

} // namespace programmateur
