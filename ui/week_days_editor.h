#pragma once

#include "schedule/week_days.h"

#include <QWidget>

#include <array>
#include <string>
#include <string_view>

class QAbstractButton;
class QLabel;

namespace programmateur {

// The editor of a row's days: seven toggle buttons "L" "M" "M" "J" "V" "S" "D" (accessible names "lundi"
// to "dimanche") and a note that no day checked means every day. The text it gives is the canonical text
// of the checked days, empty for none or all seven (every day).
//
// Keys, on the focused day: Left/Right (and Up/Down, Home/End) move between the days, Space toggles the
// day, a digit 1-7 toggles that day. Return and Enter end the edit keeping the choice, Escape ends it
// dropping the choice; Tab past Sunday and Shift+Tab before Monday end it keeping the choice and move on;
// the focus leaving the editor otherwise keeps the choice. Each of these emits finished() once.
// On the main thread; no failures.
class WeekDaysEditor : public QWidget {
    Q_OBJECT

public:
    // How an edit ends.
    enum class Ending { Keep, Drop, KeepAndNext, KeepAndPrevious };

    explicit WeekDaysEditor(QWidget *parent = nullptr);

    // Checks the days the text names: none for empty text and for text that cannot be read as days.
    // Unchanged afterwards, until a day is toggled.
    void setText(std::string_view text);
    // The text of the checked days: empty for none or all seven, otherwise weekDaysText().
    std::string text() const;
    WeekDays days() const;
    // Whether a day was toggled since setText().
    bool isChanged() const { return changed_; }

    // The button of an ISO day, 1 (Monday) to 7 (Sunday).
    QAbstractButton *dayButton(int isoDay) const;

signals:
    void finished(programmateur::WeekDaysEditor::Ending ending);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Handles a key for the editor; false for a key it leaves alone.
    bool handleKey(QKeyEvent *event, int focusedDay);
    void toggle(int isoDay);
    void focusDay(int isoDay);
    void finish(Ending ending);
    void focusChanged(QWidget *old, QWidget *now);

    std::array<QAbstractButton *, 7> buttons_{};
    QLabel *note_ = nullptr;
    bool changed_ = false;
    bool finished_ = false;
};

} // namespace programmateur
