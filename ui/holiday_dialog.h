#pragma once

#include "schedule/holidays.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace programmateur {

// The dialog "Vacances": the holiday periods, one a line (first day, last day, rule), with a button to
// add a period and one on each line to remove it. A rule is "Dimanche" (the default) to "Lundi", the day
// of the week the period's days act as, or "Arrêt", no day acting. OK refuses, in words shown in the
// dialog, while a period's last day is before its first. Every control has an accessible name and is
// reached with Tab; Return presses OK and Escape cancels.
//
// It edits the periods it is given and does no file input or output. On the main thread; no failures
// but std::bad_alloc.
class HolidayDialog : public QDialog {
    Q_OBJECT

public:
    explicit HolidayDialog(const std::vector<HolidayPeriod> &periods, QWidget *parent = nullptr);

    // The periods as the dialog shows them, in its order.
    std::vector<HolidayPeriod> periods() const;

    // A note shown above the periods; empty hides it.
    void setNote(const QString &note);

    // Adds a period of one day, today, acting as Sunday, at the end, and gives its first day the focus.
    void addPeriod();
    void removePeriod(int period);

    // The words of the last refusal of OK while it still holds; empty when there is none.
    QString refusal() const;
    void accept() override;

    int periodCount() const { return static_cast<int>(lines_.size()); }
    QDateEdit *firstDayEdit(int period) const { return lines_.at(index(period)).first; }
    QDateEdit *lastDayEdit(int period) const { return lines_.at(index(period)).last; }
    QComboBox *ruleBox(int period) const { return lines_.at(index(period)).rule; }
    QPushButton *removeButton(int period) const { return lines_.at(index(period)).remove; }
    QPushButton *addButton() const { return addButton_; }
    QPushButton *okButton() const { return okButton_; }

private:
    struct Line {
        QWidget *widget;
        QDateEdit *first;
        QDateEdit *last;
        QComboBox *rule;
        QPushButton *remove;
    };

    static std::size_t index(int period) { return static_cast<std::size_t>(period); }
    void appendLine(const HolidayPeriod &period);
    // Names each line's controls by its number, and orders the tab chain as the dialog reads.
    void renumber();
    // The refusal's words for the periods shown, empty when every period is whole.
    QString problems() const;
    void showRefusal(const QString &words);

    std::vector<Line> lines_;
    QVBoxLayout *linesLayout_ = nullptr;
    QLabel *note_ = nullptr;
    QLabel *none_ = nullptr;
    QLabel *refusal_ = nullptr;
    QPushButton *addButton_ = nullptr;
    QPushButton *okButton_ = nullptr;
    QPushButton *cancelButton_ = nullptr;
};

} // namespace programmateur
