/*
 * Checks how holiday text becomes periods and line errors, how periods become text again, and
 * which rule a given day gets. Most tests come in pairs: a slot ending in _data fills a table, and
 * Qt Test runs the slot of the same name once for each row. Rows carry dates as day counts from
 * 1970-01-01 and rules as small numbers, which the test bodies turn back into the schedule's types
 * with the helpers below. Reading, writing and lookup share one rule, that the order of the
 * periods is kept, because lookup depends on it.
 */
#include "schedule/holidays.h"

#include <QTest>

using namespace programmateur;
using namespace std::chrono;

namespace {

// Nothing here checks that the date exists, so pass only real dates. Impossible ones such as
// 2027-02-29 stay as text in the tables, where the reader has to refuse them.
sys_days date(int y, unsigned m, unsigned d) {
    return sys_days(year_month_day(year(y), month(m), day(d)));
}

// A rule as a number for the data tables: 0 off, 1-7 the day acted as.
HolidayRule ruleOf(int number) {
    // The lookup table's -1 must not get here, since it would become actsAs(-1); that test
    // branches on it first.
    return number == 0 ? HolidayRule::off() : HolidayRule::actsAs(number);
}

// Keeps the full length and every byte, so a stray CR or a byte order mark inside a reason counts
// in a comparison.
QByteArray bytesOf(const std::string &text) {
    return QByteArray::fromStdString(text);
}

// Used for failure messages only. Dates appear as day counts, so 1970-01-01 prints as 0 and
// 1969-12-31 as -1.
QString describe(const HolidayFile &file) {
    QString text;
    for (const HolidayPeriod &period : file.periods)
        text += QStringLiteral("period %1..%2 rule %3; ")
                    .arg(period.first.time_since_epoch().count())
                    .arg(period.last.time_since_epoch().count())
                    .arg(period.rule.day());
    // The reason is put in last, so a percent sign quoted from the input is not taken for another
    // placeholder.
    for (const HolidayLineError &error : file.errors)
        text += QStringLiteral("line %1: %2; ").arg(error.line).arg(QString::fromStdString(error.reason));
    return text;
}

} // namespace

class TestHolidays : public QObject {
    Q_OBJECT

private slots:
    void readableLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<qint64>("firstDay");
        QTest::addColumn<qint64>("lastDay");
        QTest::addColumn<int>("rule");
        // Takes real dates and stores their day counts, so a row can be checked against its line
        // by eye.
        const auto row = [](const char *name, const char *line, sys_days firstDay, sys_days lastDay,
                            int rule) {
            QTest::newRow(name) << QByteArray(line) << qint64(firstDay.time_since_epoch().count())
                                << qint64(lastDay.time_since_epoch().count()) << rule;
        };
        row("over the new year, default sunday", "2026-12-24,2027-01-02", date(2026, 12, 24),
            date(2027, 1, 2), 7);
        row("sunday written", "2026-12-24,2027-01-02,7", date(2026, 12, 24), date(2027, 1, 2), 7);
        // First and last day may be the same: both ends belong to the period, so this one is a
        // single day long.
        row("as saturday", "2026-07-14,2026-07-14,6", date(2026, 7, 14), date(2026, 7, 14), 6);
        row("as monday", "2026-05-01,2026-05-08,1", date(2026, 5, 1), date(2026, 5, 8), 1);
        row("off", "2026-08-01,2026-08-31,off", date(2026, 8, 1), date(2026, 8, 31), 0);
        row("leap day", "2028-02-29,2028-02-29", date(2028, 2, 29), date(2028, 2, 29), 7);
        // 2000 is divisible by 400 and so has a 29 February; 1900, among the unreadable lines, is
        // divisible by 100 only and has none.
        row("century leap day", "2000-02-29,2000-03-01,off", date(2000, 2, 29), date(2000, 3, 1), 0);
        // Spaces and tabs are dropped around each field, the rule included, and not just at the
        // ends of the line.
        row("blanks around fields", " \t2026-07-01 , 2026-07-31\t,  off  ", date(2026, 7, 1),
            date(2026, 7, 31), 0);
        // The day counts are -1 and 0, so this row fails if a count is handled as unsigned or if 0
        // is taken for no date.
        row("before 1970", "1969-12-31,1970-01-01,3", date(1969, 12, 31), date(1970, 1, 1), 3);
    }
    void readableLines() {
        QFETCH(QByteArray, line);
        QFETCH(qint64, firstDay);
        QFETCH(qint64, lastDay);
        QFETCH(int, rule);
        const HolidayFile file = readHolidays(line.toStdString());
        QVERIFY2(file.errors.empty(), qPrintable(describe(file)));
        // Has to come before the element is read: a failed QCOMPARE leaves the function, so
        // periods[0] is reached only when it exists.
        QCOMPARE(file.periods.size(), std::size_t(1));
        const HolidayPeriod &period = file.periods[0];
        QCOMPARE(qint64(period.first.time_since_epoch().count()), firstDay);
        QCOMPARE(qint64(period.last.time_since_epoch().count()), lastDay);
        QCOMPARE(period.rule, ruleOf(rule));
    }

    void unreadableLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("reason");
        // The line doubles as the row's name, so a failure shows the input at once. The lines must
        // therefore differ from each other.
        const auto row = [](const char *line, const char *reason) {
            QTest::newRow(line) << QByteArray(line) << QByteArray(reason);
        };
        const char *fields = "expected FIRST,LAST or FIRST,LAST,RULE";
        row("2027-02-29,2027-03-01", "no such date: 2027-02-29");
        row("1900-02-29,1900-03-01", "no such date: 1900-02-29");
        row("2026-02-01,2026-02-30", "no such date: 2026-02-30");
        row("2026-04-31,2026-05-01", "no such date: 2026-04-31");
        row("2026-13-01,2026-13-02", "no such date: 2026-13-01");
        row("2026-00-10,2026-01-10", "no such date: 2026-00-10");
        row("2026-01-00,2026-01-10", "no such date: 2026-01-00");
        // The shape is checked before the calendar: month and day need two digits each, so this is
        // "not a date" rather than "no such date".
        row("2026-1-5,2026-01-06", "not a date: 2026-1-5");
        // Both dates are malformed, yet only the first is named: a line gives one error, for the
        // first field that fails.
        row("24/12/2026,02/01/2027", "not a date: 24/12/2026");
        row("2026-12-24,2027-01-2", "not a date: 2027-01-2");
        // Ten characters long, just like a proper date, so checking the length alone would let it
        // through.
        row("2026-12-24,+2027-01-0", "not a date: +2027-01-0");
        // The middle field is empty once its blank is dropped, so nothing follows the colon in the
        // reason.
        row("2026-12-24, ,off", "not a date: ");
        row("2027-01-02,2026-12-24", "the last day is before the first");
        row("2026-07-15,2026-07-14,off", "the last day is before the first");
        row("2026-12-24,2027-01-02,x", "unknown rule: x");
        row("2026-12-24,2027-01-02,0", "unknown rule: 0");
        row("2026-12-24,2027-01-02,8", "unknown rule: 8");
        // Begins with a valid digit, 1, but the whole field has to match.
        row("2026-12-24,2027-01-02,17", "unknown rule: 17");
        row("2026-12-24,2027-01-02,OFF", "unknown rule: OFF");
        // A comma with nothing after it gives an empty rule, which is refused; the default of 7
        // applies only when the third field is absent.
        row("2026-12-24,2027-01-02,", "unknown rule: ");
        row("2026-12-24", fields);
        // A semicolon does not separate fields, so the line counts as one field and gets the same
        // reason as a lone date.
        row("2026-12-24;2027-01-02", fields);
        row("2026-12-24,2027-01-02,1,2", fields);
        // The last comma opens a fourth, empty field, so the count is wrong even though the first
        // three are good.
        row("2026-12-24,2027-01-02,off,", fields);
    }
    void unreadableLines() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, reason);
        const HolidayFile file = readHolidays(line.toStdString());
        // A refused line must leave no period behind, not even one made from the fields that were
        // good.
        QVERIFY2(file.periods.empty(), qPrintable(describe(file)));
        QCOMPARE(file.errors.size(), std::size_t(1));
        QCOMPARE(file.errors[0].line, std::size_t(1));
        QCOMPARE(bytesOf(file.errors[0].reason), reason);
    }

    // A whole file: its line ends, byte order mark, blank and comment lines, and errors named by the line
    // they are on, counting the skipped lines.
    void fileLinesAreNumberedAndSkipped_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("periods");
        QTest::addColumn<QByteArray>("errors");
        // The literal is split after the mark because a hex escape takes in all hex digits that
        // follow: "\xBF2026" would be read as one escape.
        QTest::newRow("crlf with bom") << QByteArray("\xEF\xBB\xBF"
                                                     "2026-12-24,2027-01-02\r\n2026-08-01,2026-08-31,off\r\n")
                                       << 2 << QByteArray();
        QTest::newRow("lf, no last line end")
            << QByteArray("2026-12-24,2027-01-02\n2026-08-01,2026-08-31,off") << 2 << QByteArray();
        // Comments may be indented, and the comma in the second one does not make it a line of
        // fields. Lines holding only blanks are skipped too.
        QTest::newRow("mixed ends, blanks and comments")
            << QByteArray("# Noel\r\n\r\n   \n2026-12-24,2027-01-02\n  # "
                          "ete,x\r\n\t\r\n2026-08-01,2026-08-31,off\r\n\r\n")
            << 2 << QByteArray();
        // The bad lines are 4 and 6; the good ones, 2 and 5, still give their periods, so an error
        // does not stop the reading.
        QTest::newRow("errors keep their line numbers")
            << QByteArray("# "
                          "first\r\n2026-12-24,2027-01-02\r\n\r\n2027-02-29,2027-03-01\r\n2026-08-01,2026-08-"
                          "31,off\r\n"
                          "2026-12-24,2027-01-02,x\r\n")
            << 2 << QByteArray("line 4: no such date: 2027-02-29; line 6: unknown rule: x; ");
        // Split at its commas, the line has the fields "2026-12-24", "2027-01-02\r2026-08-01" and
        // "2026-08-31". The second fails as a date before the third is looked at as a rule.
        QTest::newRow("a lone CR does not end a line")
            << QByteArray("2026-12-24,2027-01-02\r2026-08-01,2026-08-31\r\n") << 0
            << QByteArray("line 1: not a date: 2027-01-02\r2026-08-01; ");
        QTest::newRow("a byte order mark after the start is text")
            << QByteArray("2026-12-24,2027-01-02\r\n\xEF\xBB\xBF"
                          "2026-08-01,2026-08-31\r\n")
            << 1
            << QByteArray("line 2: not a date: \xEF\xBB\xBF"
                          "2026-08-01; ");
        QTest::newRow("empty file") << QByteArray() << 0 << QByteArray();
        QTest::newRow("byte order mark alone") << QByteArray("\xEF\xBB\xBF") << 0 << QByteArray();
    }
    void fileLinesAreNumberedAndSkipped() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, periods);
        QFETCH(QByteArray, errors);
        const HolidayFile file = readHolidays(bytes.toStdString());
        QCOMPARE(int(file.periods.size()), periods);
        std::string errorText;
        for (const HolidayLineError &error : file.errors)
            errorText += "line " + std::to_string(error.line) + ": " + error.reason + "; ";
        QCOMPARE(bytesOf(errorText), errors);
        // Each row with two periods uses the same two, so they are compared here once for all. The
        // winter period comes first although August 2026 is earlier: the order is that of the
        // file, not of the dates.
        if (periods == 2) {
            QCOMPARE(file.periods[0], (HolidayPeriod{date(2026, 12, 24), date(2027, 1, 2), HolidayRule()}));
            QCOMPARE(file.periods[1],
                     (HolidayPeriod{date(2026, 8, 1), date(2026, 8, 31), HolidayRule::off()}));
        }
    }

    // Periods are written as lines ended by CR LF, the rule only when it is not 7, and read back the same.
    void periodsSurviveTheirText() {
        // The list is out of date order on purpose of the comparison below, which needs the same
        // order back. The years 1 and 9999 are the ends of what four digits can hold, year 1 being
        // padded to 0001.
        const std::vector<HolidayPeriod> periods = {
            {date(2026, 12, 24), date(2027, 1, 2), HolidayRule()},
            {date(2026, 8, 1), date(2026, 8, 31), HolidayRule::off()},
            {date(2028, 2, 29), date(2028, 2, 29), HolidayRule::actsAs(6)},
            {date(2026, 5, 1), date(2026, 5, 1), HolidayRule::actsAs(1)},
            {date(1, 1, 1), date(9999, 12, 31), HolidayRule::actsAs(7)},
            {date(2026, 8, 15), date(2026, 8, 20), HolidayRule::actsAs(3)},
        };
        const std::string text = holidayFileText(periods);
        QCOMPARE(bytesOf(text), QByteArray("2026-12-24,2027-01-02\r\n"
                                           "2026-08-01,2026-08-31,off\r\n"
                                           "2028-02-29,2028-02-29,6\r\n"
                                           "2026-05-01,2026-05-01,1\r\n"
                                           "0001-01-01,9999-12-31\r\n"
                                           "2026-08-15,2026-08-20,3\r\n"));
        const HolidayFile read = readHolidays(text);
        QVERIFY2(read.errors.empty(), qPrintable(describe(read)));
        // The period with actsAs(7) was written without a rule and reads back as the default, so
        // the two must compare equal.
        QVERIFY(read.periods == periods);
        QCOMPARE(bytesOf(holidayFileText({})), QByteArray());
    }

    void holidayOnTakesTheFirstPeriodThatHoldsTheDay_data() {
        QTest::addColumn<qint64>("day");
        QTest::addColumn<int>("rule"); // -1: no holiday
        const auto row = [](const char *name, sys_days day, int rule) {
            QTest::newRow(name) << qint64(day.time_since_epoch().count()) << rule;
        };
        // Christmas holidays off, with the new year's day inside acting as Sunday listed after them, and a
        // summer week acting as Saturday listed before a longer period that holds it.
        row("day before", date(2026, 12, 19), -1);
        row("first day", date(2026, 12, 20), 0);
        row("new year's eve", date(2026, 12, 31), 0);
        // 1 January 2027 lies in the first period and the second; the first gives off, hence 0 and
        // not 7.
        row("overlap, first listed wins", date(2027, 1, 1), 0);
        row("last day", date(2027, 1, 3), 0);
        row("day after", date(2027, 1, 4), -1);
        row("inner period listed first", date(2026, 7, 20), 6);
        row("outer period around it", date(2026, 7, 10), 2);
        row("outer period's last day", date(2026, 7, 31), 2);
        row("between periods", date(2026, 9, 1), -1);
    }
    void holidayOnTakesTheFirstPeriodThatHoldsTheDay() {
        QFETCH(qint64, day);
        QFETCH(int, rule);
        // The order is part of the test: with the last two swapped, 20 July would give 2 instead
        // of 6.
        const std::vector<HolidayPeriod> periods = {
            {date(2026, 12, 20), date(2027, 1, 3), HolidayRule::off()},
            {date(2027, 1, 1), date(2027, 1, 1), HolidayRule()},
            {date(2026, 7, 18), date(2026, 7, 24), HolidayRule::actsAs(6)},
            {date(2026, 7, 1), date(2026, 7, 31), HolidayRule::actsAs(2)},
        };
        const std::optional<HolidayRule> found = holidayOn(periods, sys_days(days(day)));
        if (rule < 0) {
            // The message has to cope with an empty result, because QVERIFY2 may evaluate it even
            // when the check passes.
            QVERIFY2(!found.has_value(), qPrintable(QString::number(found ? found->day() : 0)));
        } else {
            QVERIFY(found.has_value());
            QCOMPARE(*found, ruleOf(rule));
        }
        QVERIFY(!holidayOn({}, sys_days(days(day))).has_value());
    }
};

// Runs without an application object. The class with Q_OBJECT is defined in a source file, so its
// generated moc code has to be included after it.
QTEST_APPLESS_MAIN(TestHolidays)
#include "test_holidays.moc"
