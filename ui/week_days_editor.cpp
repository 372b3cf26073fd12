/*
 * Shows a row of seven checkable day buttons, whose checked states are the only copy of the
 * choice: setText() writes them, days() and text() read them back. Keys reach handleKey() either
 * from the event filter on the buttons or from keyPressEvent(), and there they toggle a day, move
 * the focus or end the edit. Focus changes can end it too, through focusChanged(). Every ending
 * passes through finish(), whose flag is not reset, so an editor serves for one edit.
 */
#include "ui/week_days_editor.h"

#include "ui/accessible_name.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace programmateur {

namespace {

// Indexed like buttons_, by ISO day minus 1. Two days share the letter M, so the names below tell
// them apart in the tool tip and for accessibility.
constexpr const char *DayLetters[] = {"L", "M", "M", "J", "V", "S", "D"};
constexpr const char *DayNames[] = {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"};

} // namespace

WeekDaysEditor::WeekDaysEditor(QWidget *parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setAccessibleNameOf(this, QStringLiteral("Jours"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(1);
    auto *row = new QHBoxLayout;
    row->setSpacing(1);
    layout->addLayout(row);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto *button = new QToolButton(this);
        button->setText(QString::fromLatin1(DayLetters[i]));
        setAccessibleNameOf(button, QString::fromLatin1(DayNames[i]));
        button->setToolTip(QString::fromLatin1(DayNames[i]));
        button->setCheckable(true);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setFixedSize(22, 22);
        // The filter sees Tab and the arrows before the button does, which would otherwise use
        // them for Qt's own focus moves.
        button->installEventFilter(this);
        // This also fires when the program checks a button, not just the user.
        connect(button, &QAbstractButton::toggled, this, [this] { changed_ = true; });
        row->addWidget(button);
        buttons_[i] = button;
    }
    note_ = new QLabel(QStringLiteral("Aucun = tous les jours"), this);
    QFont small = note_->font();
    small.setPixelSize(10);
    note_->setFont(small);
    layout->addWidget(note_);
    setFocusProxy(buttons_[0]);
    // The signal covers the whole application, so focusChanged() has to sort out the moves that
    // concern this editor.
    connect(qApp, &QApplication::focusChanged, this, &WeekDaysEditor::focusChanged);
}

// Day 3 gives buttons_[2]; a day outside 1 to 7 gives null. toggle() and focusDay() do not test
// for null, so their callers keep the day in range.
QAbstractButton *WeekDaysEditor::dayButton(int isoDay) const {
    return isoDay >= 1 && isoDay <= 7 ? buttons_[static_cast<std::size_t>(isoDay - 1)] : nullptr;
}

void WeekDaysEditor::setText(std::string_view text) {
    const WeekDays days = readWeekDays(text).value_or(WeekDays::none());
    // Every day, written as no text, shows as no day checked: the note says what that means.
    const WeekDays shown = days.isEveryDay() ? WeekDays::none() : days;
    for (int day = 1; day <= 7; ++day)
        dayButton(day)->setChecked(shown.contains(day));
    // Must come after the loop, since setChecked() sets the flag through toggled.
    changed_ = false;
}

WeekDays WeekDaysEditor::days() const {
    WeekDays days;
    for (int day = 1; day <= 7; ++day)
        if (dayButton(day)->isChecked())
            days = days.with(day);
    return days;
}

std::string WeekDaysEditor::text() const {
    const WeekDays chosen = days();
    // All seven checked gives the same empty text as none, so it comes back through setText() with
    // no day checked.
    return chosen.isEmpty() || chosen.isEveryDay() ? std::string() : weekDaysText(chosen);
}

void WeekDaysEditor::toggle(int isoDay) {
    dayButton(isoDay)->toggle();
}

void WeekDaysEditor::focusDay(int isoDay) {
    dayButton(isoDay)->setFocus(Qt::TabFocusReason);
}

void WeekDaysEditor::finish(Ending ending) {
    if (finished_)
        return;
    // Set before the signal: a slot that moves the focus away would otherwise bring a second
    // ending through focusChanged().
    finished_ = true;
    emit finished(ending);
}

bool WeekDaysEditor::handleKey(QKeyEvent *event, int focusedDay) {
    // Keypad digits and Enter then count as the plain keys.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    // Shift is let through because some layouts, such as the French one, need it to type digits.
    if (key >= Qt::Key_1 && key <= Qt::Key_7 && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
        const int day = key - Qt::Key_1 + 1;
        toggle(day);
        focusDay(day);
        return true;
    }
    // Tested ahead of the modifier check below, which would turn Shift+Tab away. From day 2 it
    // goes to day 1; from day 1 it ends the edit.
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && modifiers == Qt::ShiftModifier)) {
        if (focusedDay <= 1)
            finish(Ending::KeepAndPrevious);
        else
            focusDay(focusedDay - 1);
        return true;
    }
    if (modifiers != Qt::NoModifier)
        return false;
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        // The arrows stop at the ends instead of wrapping: from day 1, max(1, 0) stays on 1.
        focusDay(std::max(1, focusedDay - 1));
        return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
        focusDay(std::min(7, focusedDay + 1));
        return true;
    case Qt::Key_Home:
        focusDay(1);
        return true;
    case Qt::Key_End:
        focusDay(7);
        return true;
    case Qt::Key_Tab:
        if (focusedDay >= 7)
            finish(Ending::KeepAndNext);
        else
            focusDay(focusedDay + 1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finish(Ending::Keep);
        return true;
    case Qt::Key_Escape:
        finish(Ending::Drop);
        return true;
    default:
        // Space comes here and is left to the button, which toggles itself.
        return false;
    }
}

bool WeekDaysEditor::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        for (int day = 1; day <= 7; ++day)
            if (watched == dayButton(day))
                return handleKey(static_cast<QKeyEvent *>(event), day);
    }
    return QWidget::eventFilter(watched, event);
}

void WeekDaysEditor::keyPressEvent(QKeyEvent *event) {
    // A key sent to the editor itself, as the key that opened it: the focused day, else Monday.
    int focused = 1;
    for (int day = 1; day <= 7; ++day)
        if (dayButton(day)->hasFocus())
            focused = day;
    if (!handleKey(event, focused))
        QWidget::keyPressEvent(event);
}

void WeekDaysEditor::focusChanged(QWidget *old, QWidget *now) {
    // The focus leaving for another widget keeps the choice; the window losing the focus (now null) does
    // not end the edit, which goes on when the focus comes back.
    const auto inside = [this](const QWidget *widget) {
        return widget && (widget == this || isAncestorOf(widget));
    };
    // A move from one day button to another stays inside and does not end the edit.
    if (inside(old) && now && !inside(now))
        finish(Ending::Keep);
}

} // namespace programmateur
