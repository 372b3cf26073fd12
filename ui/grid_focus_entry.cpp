#include "ui/grid_focus_entry.h"

#include <QApplication>
#include <QWidget>

namespace programmateur {

GridFocusEntry::GridFocusEntry(QWidget *grid) : QObject(grid), grid_(grid) {
    connect(qApp, &QApplication::focusChanged, this, &GridFocusEntry::focusChanged);
}

bool GridFocusEntry::inGrid(const QWidget *widget) const {
    return widget && (widget == grid_ || grid_->isAncestorOf(widget));
}

void GridFocusEntry::focusChanged(QWidget *old, QWidget *now) {
    if (!inGrid(now) || inGrid(old) || suppressed_ > 0)
        return;
    const bool fromThisWindow = old && old->window() == grid_->window();
    if (fromThisWindow) {
        firstFocusSeen_ = true;
        fire();
    } else if (!firstFocusSeen_) {
        firstFocusSeen_ = true;
        if (ready_)
            fire();
        else
            firstEntryPending_ = true;
    }
}

void GridFocusEntry::setReady() {
    ready_ = true;
    // The first entry comes with the start-up also when the window system has not focused the window
    // yet: its first focus, when it comes, is then no entry.
    if (firstEntryPending_ || !firstFocusSeen_) {
        firstFocusSeen_ = true;
        firstEntryPending_ = false;
        fire();
    }
}

void GridFocusEntry::fire() {
    emit entered();
}

} // namespace programmateur
