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
    // The first entry comes with the start-up also when the window system has not focused the window
    // yet: its first focus, when it comes, is then no entry.
    if (firstEntryPending_ || !firstFocusSeen_) {
        firstFocusSeen_ = true;
        firstEntryPending_ = false;
        Fire();
    }
}

void TGridFocusEntry::Fire() {
    emit OnEnter();
}

} // namespace programmateur
