/*
 * Lets a person edit a list of holiday periods, one row of controls for each, and hands the result
 * back as plain values. The widgets themselves hold the edited state: lines_ keeps pointers to
 * each row's controls, and periods() and problems() read them afresh at each call. A row is built
 * by appendLine, and whatever adds or drops rows must then call renumber, since accessible names,
 * tab order and the "none" label depend on the rows present. OK goes through accept, which closes
 * the dialog only when problems() has nothing to say; the refusal label, while shown, is refreshed
 * as dates change or rows go.
 */
#include "ui/holiday_dialog.h"

#include "ui/accessible_name.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace programmateur {

namespace {

// The Julian day of 1970-01-01, the epoch of sys_days.
constexpr qint64 EpochJulianDay = 2440588;

// Shifts the count of days by the epoch's Julian day: 1970-01-02 is day 1, hence Julian day
// 2440589. fromDate takes the same constant off again, so a date survives the round trip
// unchanged.
QDate toDate(std::chrono::sys_days day) {
    return QDate::fromJulianDay(day.time_since_epoch().count() + EpochJulianDay);
}

std::chrono::sys_days fromDate(const QDate &date) {
    return std::chrono::sys_days(std::chrono::days(date.toJulianDay() - EpochJulianDay));
}

// The rules in the order the list shows them: the most used first.
constexpr std::pair<int, const char *> RuleTexts[] = {
    {7, "Dimanche"}, {6, "Samedi"}, {5, "Vendredi"}, {4, "Jeudi"},
    {3, "Mercredi"}, {2, "Mardi"},  {1, "Lundi"},    {0, "Arr\xC3\xAAt"},
};

// Shared by the headings and the controls of each row, which keeps the columns aligned.
constexpr int DateWidth = 110;
constexpr int RuleWidth = 100;

} // namespace

HolidayDialog::HolidayDialog(const std::vector<HolidayPeriod> &periods, QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Vacances"));
    auto *layout = new QVBoxLayout(this);

    note_ = new QLabel(this);
    // Plain text, so that characters such as < in a note show as they are rather than being read
    // as markup.
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);
    note_->hide();
    layout->addWidget(note_);

    auto *headings = new QHBoxLayout;
    const std::pair<const char *, int> titles[] = {
        {"Premier jour", DateWidth}, {"Dernier jour", DateWidth}, {"Agit comme", RuleWidth}};
    for (const auto &[title, width] : titles) {
        auto *label = new QLabel(QString::fromUtf8(title), this);
        label->setFixedWidth(width);
        headings->addWidget(label);
    }
    headings->addStretch();
    layout->addLayout(headings);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // Without this the scroll area could itself take the focus, a stop outside the chain that
    // renumber lays.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *inner = new QWidget(scroll);
    linesLayout_ = new QVBoxLayout(inner);
    linesLayout_->setContentsMargins(0, 0, 0, 0);
    none_ = new QLabel(QStringLiteral("Aucune p\u00e9riode de vacances."), inner);
    linesLayout_->addWidget(none_);
    // Must stay the last item: appendLine inserts each row just before it, and it keeps a short
    // list at the top.
    linesLayout_->addStretch();
    scroll->setWidget(inner);
    scroll->setMinimumHeight(160);
    layout->addWidget(scroll);

    addButton_ = new QPushButton(QStringLiteral("&Ajouter une p\u00e9riode"), this);
    // Push buttons in a dialog are auto-default: with the focus on one, Return would press it
    // instead of OK. The remove buttons are set likewise.
    addButton_->setAutoDefault(false);
    auto *addRow = new QHBoxLayout;
    addRow->addWidget(addButton_);
    addRow->addStretch();
    layout->addLayout(addRow);

    refusal_ = new QLabel(this);
    refusal_->setWordWrap(true);
    refusal_->setTextFormat(Qt::PlainText);
    QPalette palette = refusal_->palette();
    palette.setColor(QPalette::WindowText, QColor(176, 0, 0));
    refusal_->setPalette(palette);
    setAccessibleNameOf(refusal_, QStringLiteral("Erreur"));
    refusal_->hide();
    layout->addWidget(refusal_);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton_ = buttons->button(QDialogButtonBox::Ok);
    cancelButton_ = buttons->button(QDialogButtonBox::Cancel);
    okButton_->setText(QStringLiteral("OK"));
    cancelButton_->setText(QStringLiteral("Annuler"));
    okButton_->setDefault(true);
    layout->addWidget(buttons);

    connect(addButton_, &QPushButton::clicked, this, &HolidayDialog::addPeriod);
    connect(buttons, &QDialogButtonBox::accepted, this, &HolidayDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &HolidayDialog::reject);

    for (const HolidayPeriod &period : periods)
        appendLine(period);
    // Once after the loop is enough, and it is needed for an empty list too, to show the "none"
    // label.
    renumber();
    resize(460, 320);
}

// Leaves the row without accessible names or a place in the tab chain; the caller runs renumber
// afterwards.
void HolidayDialog::appendLine(const HolidayPeriod &period) {
    auto *widget = new QWidget(linesLayout_->parentWidget());
    auto *row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    const auto dateEdit = [&](std::chrono::sys_days day) {
        auto *edit = new QDateEdit(widget);
        edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        edit->setCalendarPopup(true);
        // Set before the date, because the edit confines a date to the range it has at that
        // moment.
        edit->setDateRange(toDate(std::chrono::sys_days(std::chrono::year(0) / 1 / 1)),
                           toDate(std::chrono::sys_days(std::chrono::year(9999) / 12 / 31)));
        edit->setDate(toDate(day));
        edit->setFixedWidth(DateWidth);
        connect(edit, &QDateEdit::dateChanged, this, [this] {
            // A refusal shown goes, or changes, as the dates are mended.
            if (!refusal_->isHidden())
                showRefusal(problems());
        });
        row->addWidget(edit);
        return edit;
    };
    // Braces evaluate their items from left to right, so the first day's edit enters the row
    // before the last day's. Both calls add to the layout as they run.
    Line line{widget, dateEdit(period.first), dateEdit(period.last), new QComboBox(widget),
              new QPushButton(QStringLiteral("Supprimer"), widget)};
    for (const auto &[day, text] : RuleTexts)
        line.rule->addItem(QString::fromUtf8(text), day);
    // Looked up by the rule's number, not its position: 6 finds "Samedi" at index 1.
    line.rule->setCurrentIndex(line.rule->findData(period.rule.day()));
    line.rule->setFixedWidth(RuleWidth);
    row->addWidget(line.rule);
    line.remove->setAutoDefault(false);
    row->addWidget(line.remove);
    row->addStretch();
    connect(line.remove, &QPushButton::clicked, this, [this, widget] {
        // Searched by widget at the time of the click, as a position captured earlier would go
        // stale once a row above is removed. After the removal the loop goes on against the
        // shorter list and finds no second match.
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].widget == widget)
                removePeriod(static_cast<int>(i));
    });
    // Before the stretch at the end. Shown at once, not later by the layout, so that the focus can go to
    // it now.
    linesLayout_->insertWidget(linesLayout_->count() - 1, widget);
    widget->show();
    lines_.push_back(line);
}

void HolidayDialog::addPeriod() {
    const std::chrono::sys_days today = fromDate(QDate::currentDate());
    appendLine({today, today, HolidayRule()});
    renumber();
    lines_.back().first->setFocus(Qt::TabFocusReason);
}

void HolidayDialog::removePeriod(int period) {
    if (period < 0 || period >= periodCount())
        return;
    const auto at = lines_.begin() + period;
    // The focus goes to the line that takes its place, or to the add button.
    const bool hadFocus = at->widget->isAncestorOf(focusWidget());
    // Hidden now so that the row leaves the layout, but destroyed later: the call may come from
    // the click of this row's own button, which must outlive its signal.
    at->widget->hide();
    at->widget->deleteLater();
    lines_.erase(at);
    renumber();
    if (hadFocus) {
        // After the erase, the same index means the next row. Of three rows, removing 1 focuses
        // the former row 2; removing 2 leaves a count of 2, so the add button gets the focus.
        if (period < periodCount())
            lines_[index(period)].remove->setFocus(Qt::TabFocusReason);
        else
            addButton_->setFocus(Qt::TabFocusReason);
    }
    // The messages quote row numbers, which may have shifted, and the row at fault may be the one
    // removed.
    if (!refusal_->isHidden())
        showRefusal(problems());
}

void HolidayDialog::renumber() {
    QWidget *previous = nullptr;
    // Each call places a control right after the previous one, so the calls must follow the
    // reading order.
    const auto chain = [&previous](QWidget *next) {
        if (previous)
            QWidget::setTabOrder(previous, next);
        previous = next;
    };
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line &line = lines_[i];
        const QString number = QString::number(i + 1);
        setAccessibleNameOf(line.first, QStringLiteral("Premier jour de la p\u00e9riode %1").arg(number));
        setAccessibleNameOf(line.last, QStringLiteral("Dernier jour de la p\u00e9riode %1").arg(number));
        setAccessibleNameOf(line.rule, QStringLiteral("R\u00e8gle de la p\u00e9riode %1").arg(number));
        setAccessibleNameOf(line.remove, QStringLiteral("Supprimer la p\u00e9riode %1").arg(number));
        for (QWidget *control : {static_cast<QWidget *>(line.first), static_cast<QWidget *>(line.last),
                                 static_cast<QWidget *>(line.rule), static_cast<QWidget *>(line.remove)})
            chain(control);
    }
    chain(addButton_);
    chain(okButton_);
    chain(cancelButton_);
    none_->setVisible(lines_.empty());
}

// Does not check the dates: a period that ends before it starts is returned as it stands, whether
// or not OK was pressed.
std::vector<HolidayPeriod> HolidayDialog::periods() const {
    std::vector<HolidayPeriod> periods;
    periods.reserve(lines_.size());
    for (const Line &line : lines_) {
        const int day = line.rule->currentData().toInt();
        periods.push_back({fromDate(line.first->date()), fromDate(line.last->date()),
                           day == 0 ? HolidayRule::off() : HolidayRule::actsAs(day)});
    }
    return periods;
}

void HolidayDialog::setNote(const QString &note) {
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
}

QString HolidayDialog::problems() const {
    QStringList words;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line &line = lines_[i];
        // Strictly before: a period whose first and last day are the same is a valid one-day
        // period.
        if (line.last->date() < line.first->date())
            words << QStringLiteral("P\u00e9riode %1 : le dernier jour (%2) est avant le premier (%3).")
                         .arg(i + 1)
                         .arg(line.last->text(), line.first->text());
    }
    return words.join(u'\n');
}

// The label's hidden flag doubles as the record of whether a refusal stands, which the other
// methods test.
void HolidayDialog::showRefusal(const QString &words) {
    refusal_->setText(words);
    refusal_->setVisible(!words.isEmpty());
}

QString HolidayDialog::refusal() const {
    // isHidden tells of the label's own flag, so the answer holds even while the dialog itself is
    // not on the screen.
    return refusal_->isHidden() ? QString() : refusal_->text();
}

void HolidayDialog::accept() {
    const QString words = problems();
    showRefusal(words);
    if (!words.isEmpty()) {
        // Same test as in problems(), so a row is sure to be found; the focus goes to the first
        // one at fault.
        for (const Line &line : lines_) {
            if (line.last->date() < line.first->date()) {
                line.last->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
        // Leaves without the base class's accept, which keeps the dialog open with its entries
        // intact.
        return;
    }
    QDialog::accept();
}

} // namespace programmateur
