#include "ui/grid_focus_entry.h"

#include <QApplication>
#include <QWidget>

namespace programmateur {

TGridFocusEntry::TGridFocusEntry(QWidget *grid) : QObject(grid), grid_(grid) {
    connect(qApp, &QApplication::focusChanged, this, &TGridFocusEntry::FocusChanged);
}

bool TGridFocusEntry::InGrid(const QWidget *widget) const {
    return widget && (widget == grid_ || grid_->isAncestorOf(widget));
}

void TGridFocusEntry::FocusChanged(QWidget *old, QWidget *now) {
    if (!InGrid(now) || InGrid(old) || suppressed_ > 0)
        return;
    const bool fromThisWindow = old && old->window() == grid_->window();
    if (fromThisWindow) {
        firstFocusSeen_ = true;
        Fire();
    } else if (!firstFocusSeen_) {
        firstFocusSeen_ = true;
        if (ready_)
            Fire();
        else
            firstEntryPending_ = true;
    }
}

void TGridFocusEntry::SetReady() {
    ready_ = true;
    if (firstEntryPending_) {
        firstEntryPending_ = false;
        Fire();
    }
}

void TGridFocusEntry::Fire() {
    emit OnEnter();
}

} // namespace programmateur
