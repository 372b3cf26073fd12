/*
 * Checks that sets of week days, numbered 1 to 7, convert to and from their text form. Readable
 * texts go through readWeekDays to a set, are compared by bits, then go back through weekDaysText
 * to the one canonical spelling. Malformed texts must give no set at all. An exhaustive pass then
 * sends each possible set to text and back, and a last test covers day numbers and bits outside
 * the week.
 */
#include "schedule/week_days.h"

#include <QTest>

using namespace programmateur;

namespace {

// The set of the given day numbers.
WeekDays days(std::initializer_list<int> numbers) {
    WeekDays set;
    // with() hands back the enlarged set, so its result must be assigned; calling it alone would
    // leave set as it was.
    for (int n : numbers)
        set = set.with(n);
    return set;
}

QByteArray bytesOf(const std::string &text) {
    return QByteArray::fromStdString(text);
}

} // namespace

class TestWeekDays : public QObject {
    Q_OBJECT

private slots:
    // Each readable text, the days it gives and the canonical text those days are written as.
    void readableTexts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<unsigned>("bits");
        QTest::addColumn<QByteArray>("canonical");
        // The expected set travels as its bits, because a QTest column needs a type known to Qt's
        // metatype system, which unsigned is.
        const auto row = [](const char *name, const char *text, WeekDays set, const char *canonical) {
            QTest::newRow(name) << QByteArray(text) << set.bits() << QByteArray(canonical);
        };
        row("empty is every day", "", WeekDays::everyDay(), "");
        row("blanks alone are every day", " \t ", WeekDays::everyDay(), "");
        row("whole week as a range", "1-7", WeekDays::everyDay(), "");
        row("working days", "1-5", days({1, 2, 3, 4, 5}), "1-5");
        row("weekend", "6 7", days({6, 7}), "6 7");
        row("odd days", "1 3 5", days({1, 3, 5}), "1 3 5");
        row("monday", "1", days({1}), "1");
        row("sunday", "7", days({7}), "7");
        row("range of one day", "4-4", days({4}), "4");
        // Two neighbouring days are written as singles, three or more as a range: "6-7" comes back
        // as "6 7", while "1 2 3" comes back as "1-3".
        row("range of two days", "6-7", days({6, 7}), "6 7");
        row("three singles become a range", "1 2 3", days({1, 2, 3}), "1-3");
        row("surrounding blanks", "  \t1-5 \t", days({1, 2, 3, 4, 5}), "1-5");
        row("several blanks between parts", "1    3\t\t5", days({1, 3, 5}), "1 3 5");
        row("parts out of order", "7 1 4", days({1, 4, 7}), "1 4 7");
        row("a day named twice", "2 2", days({2}), "2");
        row("overlapping ranges join", "1-3 2-5", days({1, 2, 3, 4, 5}), "1-5");
        row("ranges and singles", "1-3 5 6-7", days({1, 2, 3, 5, 6, 7}), "1-3 5-7");
        row("pair beside range", "1 2 4-7", days({1, 2, 4, 5, 6, 7}), "1 2 4-7");
        row("all but wednesday", "1 2 4 5 6 7", days({1, 2, 4, 5, 6, 7}), "1 2 4-7");
    }
    void readableTexts() {
        QFETCH(QByteArray, text);
        QFETCH(unsigned, bits);
        QFETCH(QByteArray, canonical);
        const std::optional<WeekDays> read = readWeekDays(text.toStdString());
        // QVERIFY leaves the function when it fails, so the dereferences below never meet an empty
        // optional.
        QVERIFY(read.has_value());
        QCOMPARE(read->bits(), bits);
        QCOMPARE(bytesOf(weekDaysText(*read)), canonical);
    }

    void unreadableTexts_data() {
        QTest::addColumn<QByteArray>("text");
        // A range must not run backwards or wrap past Sunday ("5-1" fails, "4-4" reads), and no
        // blank may touch its dash. One bad part rejects the whole text, as in "1 a".
        for (const char *text :
             {"0",   "8",     "9",     "12",   "01",   "5-1",          "7-6",  "0-3", "1-8", "1--3",
              "1-",  "-3",    "-",     "1 -3", "1- 3", "1 - 3",        "a",    "1 a", "lun", "1,2",
              "1;2", "1-5,6", "1-2-3", "1.",   "+1",   "\xEF\xBC\x91", "1\n2", "1\r"})
            QTest::newRow(text) << QByteArray(text);
    }
    void unreadableTexts() {
        QFETCH(QByteArray, text);
        const std::optional<WeekDays> read = readWeekDays(text.toStdString());
        // The message may be built even when the check passes and read is empty, hence the
        // fallback to 0.
        QVERIFY2(!read.has_value(), qPrintable("read as bits " + QString::number(read ? read->bits() : 0)));
    }

    // Every one of the 128 sets is written as a text that reads back as it, the empty set as a text that
    // cannot be read; and that text is canonical: no other set has it.
    void everySetSurvivesItsText() {
        QSet<QByteArray> texts;
        for (unsigned bits = 0; bits < 128; ++bits) {
            const WeekDays set = WeekDays::fromBits(bits);
            const std::string text = weekDaysText(set);
            texts.insert(bytesOf(text));
            const std::optional<WeekDays> read = readWeekDays(text);
            // The empty text already means every day, so the empty set needs a text of its own
            // that the reader refuses.
            if (set.isEmpty()) {
                QVERIFY2(!read.has_value(), text.c_str());
            } else {
                QVERIFY2(read.has_value(), text.c_str());
                QCOMPARE(read->bits(), bits);
            }
        }
        // QSet drops duplicates, so 128 entries prove that no two sets share a text.
        QCOMPARE(texts.size(), 128);
    }

    void daysOutsideTheWeekAreNeitherAddedNorHeld() {
        const WeekDays set = WeekDays::none().with(0).with(8).with(-1);
        QVERIFY(set.isEmpty());
        QVERIFY(!WeekDays::everyDay().contains(0));
        QVERIFY(!WeekDays::everyDay().contains(8));
        QVERIFY(WeekDays::everyDay().contains(1) && WeekDays::everyDay().contains(7));
        // 0xff has eight bits set for seven days; the surplus one must be dropped for the sets to
        // compare equal.
        QCOMPARE(WeekDays::fromBits(0xff), WeekDays::everyDay());
    }
};

QTEST_APPLESS_MAIN(TestWeekDays)
#include "test_week_days.moc"
