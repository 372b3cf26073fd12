#include "schedule/holidays.h"
#include "tests/support/accessible_name.h"
#include "ui/holiday_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTest>

using namespace programmateur;
using namespace std::chrono;

namespace {

sys_days date(int y, unsigned m, unsigned d) {
    return sys_days(year(y) / static_cast<int>(m) / static_cast<int>(d));
}

const std::vector<HolidayPeriod> ThreePeriods = {
    {date(2026, 12, 24), date(2027, 1, 2), HolidayRule()},
    {date(2027, 2, 10), date(2027, 2, 20), HolidayRule::off()},
    {date(2027, 5, 1), date(2027, 5, 1), HolidayRule::actsAs(3)},
};

} // namespace

class TestHolidayDialog : public QObject {
    Q_OBJECT

private slots:
    // The periods given are shown, each control named by its period's number, and OK without a change
    // gives them back as they were.
    void showsAndGivesBackThePeriods() {
        HolidayDialog dialog(ThreePeriods);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.windowTitle(), QString("Vacances"));
        QCOMPARE(dialog.periodCount(), 3);
        QCOMPARE(dialog.firstDayEdit(0)->date(), QDate(2026, 12, 24));
        QCOMPARE(dialog.lastDayEdit(0)->date(), QDate(2027, 1, 2));
        QCOMPARE(dialog.ruleBox(0)->currentText(), QString("Dimanche"));
        QCOMPARE(dialog.ruleBox(1)->currentText(), QString("Arr\u00eat"));
        QCOMPARE(dialog.ruleBox(2)->currentText(), QString("Mercredi"));
        COMPARE_ACCESSIBLE_NAME(dialog.firstDayEdit(2), QString("Premier jour de la p\u00e9riode 3"));
        COMPARE_ACCESSIBLE_NAME(dialog.lastDayEdit(2), QString("Dernier jour de la p\u00e9riode 3"));
        COMPARE_ACCESSIBLE_NAME(dialog.ruleBox(1), QString("R\u00e8gle de la p\u00e9riode 2"));
        COMPARE_ACCESSIBLE_NAME(dialog.removeButton(0), QString("Supprimer la p\u00e9riode 1"));
        QStringList rules;
        for (int i = 0; i < dialog.ruleBox(0)->count(); ++i)
            rules << dialog.ruleBox(0)->itemText(i);
        QCOMPARE(rules, (QStringList{"Dimanche", "Samedi", "Vendredi", "Jeudi", "Mercredi", "Mardi", "Lundi",
                                     "Arr\u00eat"}));

        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.periods() == ThreePeriods);
        QCOMPARE(holidayFileText(dialog.periods()), holidayFileText(ThreePeriods));
    }

    // OK refuses, in words, a period whose last day is before its first, and puts the focus on that last
    // day; once mended, the words go and OK closes the dialog.
    void refusesALastDayBeforeTheFirst() {
        HolidayDialog dialog(ThreePeriods);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.lastDayEdit(1)->setDate(QDate(2027, 2, 9));
        QCOMPARE(dialog.refusal(), QString());
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.refusal(),
                 QString("P\u00e9riode 2 : le dernier jour (09/02/2027) est avant le premier (10/02/2027)."));
        QCOMPARE(QApplication::focusWidget(), dialog.lastDayEdit(1));

        // A last day equal to the first is a period of one day.
        dialog.lastDayEdit(1)->setDate(QDate(2027, 2, 10));
        QCOMPARE(dialog.refusal(), QString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.periods()[1].last, date(2027, 2, 10));
    }

    // By the keyboard alone: a period added with the add button, its last day a year on with Up on the
    // year (Tab goes through a date's day, month and year, then on), its rule chosen with End, Return for
    // OK; Escape in another dialog cancels.
    void keyboardAddsAPeriod() {
        HolidayDialog dialog({ThreePeriods[0]});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const auto press = [](Qt::Key key, int times = 1) {
            for (int i = 0; i < times; ++i)
                QTest::keyClick(QApplication::focusWidget(), key);
        };
        dialog.removeButton(0)->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dialog.addButton());
        press(Qt::Key_Space);
        QCOMPARE(dialog.periodCount(), 2);
        QCOMPARE(QApplication::focusWidget(), dialog.firstDayEdit(1));
        COMPARE_ACCESSIBLE_NAME(dialog.firstDayEdit(1), QString("Premier jour de la p\u00e9riode 2"));
        const QDate today = QDate::currentDate();
        QCOMPARE(dialog.firstDayEdit(1)->date(), today);
        press(Qt::Key_Tab, 3);
        QCOMPARE(QApplication::focusWidget(), dialog.lastDayEdit(1));
        press(Qt::Key_Tab, 2);
        press(Qt::Key_Up);
        QCOMPARE(dialog.lastDayEdit(1)->date(), today.addYears(1));
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dialog.ruleBox(1));
        press(Qt::Key_End);
        press(Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const auto toDay = [](const QDate &d) { return sys_days(days(d.toJulianDay() - 2440588)); };
        const std::vector<HolidayPeriod> expected = {
            ThreePeriods[0], {toDay(today), toDay(today.addYears(1)), HolidayRule::off()}};
        QVERIFY(dialog.periods() == expected);

        HolidayDialog cancelled(ThreePeriods);
        cancelled.show();
        QVERIFY(QTest::qWaitForWindowActive(&cancelled));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(cancelled.result(), int(QDialog::Rejected));
        QVERIFY(!cancelled.isVisible());
    }

    // Removing a period keeps the others in their order and names them by their new numbers; the focus
    // goes to the line that takes its place, or to the add button after the last.
    void removesAPeriod() {
        HolidayDialog dialog(ThreePeriods);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.removeButton(0)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dialog.removeButton(0), Qt::Key_Space);
        QCOMPARE(dialog.periodCount(), 2);
        QVERIFY(dialog.periods() == (std::vector<HolidayPeriod>{ThreePeriods[1], ThreePeriods[2]}));
        COMPARE_ACCESSIBLE_NAME(dialog.ruleBox(0), QString("R\u00e8gle de la p\u00e9riode 1"));
        QCOMPARE(QApplication::focusWidget(), dialog.removeButton(0));
        dialog.removeButton(1)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dialog.removeButton(1), Qt::Key_Space);
        QCOMPARE(QApplication::focusWidget(), dialog.addButton());
        QVERIFY(dialog.periods() == std::vector<HolidayPeriod>{ThreePeriods[1]});
    }
};

QTEST_MAIN(TestHolidayDialog)
#include "test_holiday_dialog.moc"
