/*
 * Checks the conversions between a time of day and its text, and how a locale is boiled down to
 * the two items that shape that text: whether the hour has a leading zero, and a one-character
 * separator. Times are written with timeText and read back in two ways: secondOfDayOfTimeText
 * takes just the exact form of the given locale, while timeTextOfCell takes looser input and
 * rewrites it in the clock's form. Further tests feed raw separator and leading-zero items, long
 * time formats and real locales to the functions that derive the two items. Most tests are tables
 * of rows; two loop through the whole day instead. No state is shared between tests.
 */
#include "time/locale_items.h"
#include "time/time_text.h"

#include <QLocale>
#include <QTest>

using namespace programmateur;

Q_DECLARE_METATYPE(LocaleItems)

namespace {

// Brings the std::string results to the type of the QByteArray columns, so that QCOMPARE compares
// like with like and can print both values when they differ. The length is carried over, so a
// stray NUL byte would show as a difference too.
QByteArray bytesOf(const std::string &text) {
    return QByteArray::fromStdString(text);
}

} // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name plus _data,
// which fills its table beforehand. The pairing is by name alone, so rename both together. QFETCH
// also finds a column by its name, and its type must be the one given to addColumn.
class TestTimeText : public QObject {
    Q_OBJECT

private slots:
    // Expected texts are wrapped in QByteArray because a bare string literal streamed into a row
    // is stored as a QString, which would not match the column's type.
    void timeToStr_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("leadingZero");
        QTest::addColumn<char>("separator");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("morning, zero") << 8 << 5 << 9 << true << ':' << QByteArray("08:05:09");
        QTest::newRow("evening, zero") << 20 << 5 << 9 << true << ':' << QByteArray("20:05:09");
        // Without the leading zero only the hour gets shorter: minutes and seconds keep two
        // digits, so 8, 5, 9 gives "8:05:09".
        QTest::newRow("morning, no zero") << 8 << 5 << 9 << false << ':' << QByteArray("8:05:09");
        QTest::newRow("evening, no zero") << 20 << 5 << 9 << false << ':' << QByteArray("20:05:09");
        QTest::newRow("midnight, no zero") << 0 << 0 << 5 << false << ':' << QByteArray("0:00:05");
        QTest::newRow("midnight, zero") << 0 << 0 << 5 << true << ':' << QByteArray("00:00:05");
        QTest::newRow("last second") << 23 << 59 << 59 << false << ':' << QByteArray("23:59:59");
        QTest::newRow("no AM/PM at noon") << 12 << 0 << 0 << false << ':' << QByteArray("12:00:00");
        QTest::newRow("full stop") << 8 << 5 << 9 << true << '.' << QByteArray("08.05.09");
        QTest::newRow("blank") << 8 << 5 << 9 << true << ' ' << QByteArray("08 05 09");
    }

    void timeToStr() {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, second);
        QFETCH(bool, leadingZero);
        QFETCH(char, separator);
        QFETCH(QByteArray, text);
        QCOMPARE(bytesOf(timeText({hour, minute, second}, {leadingZero, separator})), text);
    }

    // Every second of the day is read back from its own text, in each form of the text.
    void secondOfDayReadsBackEveryText() {
        // The four locales cover both hour forms and three separators, a blank among them. Each
        // text is read under the locale that wrote it, since this reader is strict about both
        // items.
        for (const LocaleItems locale : {LocaleItems{false, ':'}, LocaleItems{true, ':'},
                                         LocaleItems{true, '.'}, LocaleItems{false, ' '}}) {
            for (int second = 0; second < 24 * 60 * 60; ++second) {
                // Splits the second of the day into its fields: 29109 gives 29109 / 3600 = 8
                // hours, 485 % 60 = 5 minutes and 29109 % 60 = 9 seconds, so "8:05:09" or
                // "08:05:09".
                const std::string text = timeText({second / 3600, second / 60 % 60, second % 60}, locale);
                const std::optional<int> read = secondOfDayOfTimeText(text, locale);
                // An empty optional is unequal to any int, so a text that is not read at all fails
                // here as well as one read as the wrong second. QFAIL returns from the test, so
                // the first mismatch ends both loops.
                if (read != second)
                    QFAIL(qPrintable(QString("\"%1\" read back as %2, not %3")
                                         .arg(QString::fromStdString(text),
                                              read ? QString::number(*read) : QString("nothing"),
                                              QString::number(second))));
            }
        }
    }

    // There is no column for the expected value: each row must give nullopt. The rows break one
    // rule at a time, such as the digit count, a field's range or the separator.
    void secondOfDayOfTextsNoSecondHas_data() {
        QTest::addColumn<bool>("leadingZero");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("one hour digit where there are two") << true << QByteArray("8:05:09");
        QTest::newRow("two hour digits where there is one") << false << QByteArray("08:05:09");
        QTest::newRow("hour 24") << false << QByteArray("24:00:00");
        QTest::newRow("minute 60") << false << QByteArray("8:60:00");
        QTest::newRow("second 60") << false << QByteArray("23:59:60");
        QTest::newRow("other separator") << false << QByteArray("8.05.09");
        QTest::newRow("letter") << false << QByteArray("8:0a:09");
        QTest::newRow("sign") << false << QByteArray("-8:05:09");
        QTest::newRow("too short") << false << QByteArray("8:05:9");
        QTest::newRow("too long") << true << QByteArray("008:05:09");
        QTest::newRow("empty") << false << QByteArray();
    }

    void secondOfDayOfTextsNoSecondHas() {
        QFETCH(bool, leadingZero);
        QFETCH(QByteArray, text);
        // The separator is fixed to ':' here, which is what makes "8.05.09" a text with the wrong
        // separator.
        QCOMPARE(secondOfDayOfTimeText(text.toStdString(), {leadingZero, ':'}), std::nullopt);
    }

    // A cell read leniently as a time of day, and the time text the clock writes for it, under a locale
    // of each kind; "" for a cell that is no time of day.
    void cellIsReadAsTheTimeTheClockWrites_data() {
        QTest::addColumn<QByteArray>("cell");
        QTest::addColumn<bool>("leadingZero");
        QTest::addColumn<char>("separator");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("two hour digits where the clock writes one")
            << QByteArray("08:05:09") << false << ':' << QByteArray("8:05:09");
        QTest::newRow("one hour digit where the clock writes two")
            << QByteArray("8:05:09") << true << ':' << QByteArray("08:05:09");
        QTest::newRow("already the time text")
            << QByteArray("23:59:59") << false << ':' << QByteArray("23:59:59");
        // Fields of one digit are accepted and filled up in the result, whereas the strict reader
        // refuses "8:05:9".
        QTest::newRow("one-digit fields") << QByteArray("0:0:0") << false << ':' << QByteArray("0:00:00");
        QTest::newRow("other separator") << QByteArray("08:05:09") << true << '.' << QByteArray("08.05.09");
        QTest::newRow("letter separator") << QByteArray("08h05h09") << false << ':' << QByteArray("8:05:09");
        QTest::newRow("blank separator") << QByteArray("8 05 09") << false << ':' << QByteArray("8:05:09");
        QTest::newRow("UTF-8 separator")
            << QByteArray("8\u00B705\u00B709") << false << ':' << QByteArray("8:05:09");
        // The byte is put in by replace because \x takes as many hex digits as follow: "\xFF05" in
        // the literal would be read as one oversized escape. A lone FF is never valid UTF-8, yet
        // it still serves as a separator.
        QTest::newRow("byte of no character as separator")
            << QByteArray("8_05_09").replace('_', '\xFF') << false << ':' << QByteArray("8:05:09");
        QTest::newRow("blanks around")
            << QByteArray(" \t08:05:09  ") << false << ':' << QByteArray("8:05:09");
        QTest::newRow("CR of a pasted line end")
            << QByteArray("08:05:09\r") << false << ':' << QByteArray("8:05:09");
        QTest::newRow("no-break spaces around")
            << QByteArray("\u00A008:05:09\u202F") << false << ':' << QByteArray("8:05:09");
        QTest::newRow("hour 24") << QByteArray("24:00:00") << false << ':' << QByteArray("");
        QTest::newRow("minute 60") << QByteArray("8:60:00") << false << ':' << QByteArray("");
        QTest::newRow("second 60") << QByteArray("8:05:60") << false << ':' << QByteArray("");
        // Any single character may separate the fields, but it must be the same one both times.
        QTest::newRow("two separators") << QByteArray("8:05.09") << false << ':' << QByteArray("");
        QTest::newRow("no separator") << QByteArray("080509") << false << ':' << QByteArray("");
        QTest::newRow("no seconds") << QByteArray("8:05") << false << ':' << QByteArray("");
        QTest::newRow("a fourth field") << QByteArray("8:05:09:00") << false << ':' << QByteArray("");
        QTest::newRow("three hour digits") << QByteArray("008:05:09") << false << ':' << QByteArray("");
        QTest::newRow("three minute digits") << QByteArray("8:005:09") << false << ':' << QByteArray("");
        QTest::newRow("three second digits") << QByteArray("8:05:009") << false << ':' << QByteArray("");
        QTest::newRow("separator twice") << QByteArray("8::05::09") << false << ':' << QByteArray("");
        QTest::newRow("sign") << QByteArray("-8:05:09") << false << ':' << QByteArray("");
        QTest::newRow("AM/PM designator") << QByteArray("8:05:09 PM") << false << ':' << QByteArray("");
        QTest::newRow("blanks inside") << QByteArray("8 : 05 : 09") << false << ':' << QByteArray("");
        QTest::newRow("word") << QByteArray("midi") << false << ':' << QByteArray("");
        QTest::newRow("blanks only") << QByteArray(" \r\n") << false << ':' << QByteArray("");
        QTest::newRow("empty") << QByteArray() << false << ':' << QByteArray("");
    }

    void cellIsReadAsTheTimeTheClockWrites() {
        QFETCH(QByteArray, cell);
        QFETCH(bool, leadingZero);
        QFETCH(char, separator);
        QFETCH(QByteArray, text);
        const std::optional<std::string> written =
            timeTextOfCell(cell.toStdString(), {leadingZero, separator});
        // A cell that is refused gives no value, which is turned into "" to match the rows that
        // expect no time.
        QCOMPARE(bytesOf(written.value_or("")), text);
    }

    // The time text of every second, written under one locale, reads as that second's text under another.
    void everyTimeTextReadsAsItsSecond() {
        // Five locales on each side make 25 pairs, each run over 86400 seconds. Pairs of a locale
        // with itself are included, so a text already in the clock's form must come back
        // unchanged.
        const LocaleItems locales[] = {{false, ':'}, {true, ':'}, {true, '.'}, {false, ' '}, {true, 'h'}};
        for (const LocaleItems &written : locales) {
            for (const LocaleItems &clock : locales) {
                for (int second = 0; second < 24 * 60 * 60; ++second) {
                    const TimeOfDay time{second / 3600, second / 60 % 60, second % 60};
                    // Only the clock's locale is passed in, so the reader has to work out the hour
                    // digits and the separator from the text itself.
                    const std::optional<std::string> read = timeTextOfCell(timeText(time, written), clock);
                    if (read != timeText(time, clock))
                        QFAIL(qPrintable(QString("\"%1\" read as \"%2\"")
                                             .arg(QString::fromStdString(timeText(time, written)),
                                                  QString::fromStdString(read.value_or("nothing")))));
                }
            }
        }
    }

    // The present column tells a missing item from an empty one, which a QString cell alone would
    // leave to null against empty.
    void separatorIsReduced_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("item");
        QTest::addColumn<char>("separator");
        QTest::newRow("missing") << false << "" << ':';
        QTest::newRow("empty") << true << "" << ':';
        // Four characters are too many, so the result is the default ':' although a full stop
        // stands first. Three are still accepted, as " h " below shows.
        QTest::newRow("four characters") << true << ". . " << ':';
        QTest::newRow("colon") << true << ":" << ':';
        QTest::newRow("full stop") << true << "." << '.';
        QTest::newRow("ASCII letter") << true << "h" << 'h';
        QTest::newRow("no-break space") << true << "\u00A0" << ' ';
        QTest::newRow("en space") << true << "\u2002" << ' ';
        QTest::newRow("em space") << true << "\u2003" << ' ';
        QTest::newRow("thin space") << true << "\u2009" << ' ';
        QTest::newRow("narrow no-break space") << true << "\u202F" << ' ';
        QTest::newRow("middle dot") << true << "\u00B7" << '.';
        QTest::newRow("em dash") << true << "\u2014" << '-';
        QTest::newRow("Arabic decimal separator") << true << "\u066B" << ',';
        QTest::newRow("dot above") << true << "\u02D9" << '\'';
        QTest::newRow("Arabic thousands separator") << true << "\u066C" << '\'';
        QTest::newRow("decimal separator key") << true << "\u2396" << '\'';
        QTest::newRow("other character") << true << "\u00E9" << ':';
        QTest::newRow("blank, letter, blank") << true << " h " << 'h';
        QTest::newRow("thin space, middle dot") << true << "\u2009\u00B7" << '.';
        QTest::newRow("all blanks: the last") << true << " \u202F" << ' ';
        // The first character that is not a blank decides, even when it has no reduction: é gives
        // ':' and the full stop after it is not looked at.
        QTest::newRow("first non-blank is other") << true << " \u00E9." << ':';
    }

    void separatorIsReduced() {
        QFETCH(bool, present);
        QFETCH(QString, item);
        QFETCH(char, separator);
        // toStdU32String gives one element per code point, so lengths are counted in characters
        // and not in UTF-8 bytes.
        const auto value = present ? std::optional(item.toStdU32String()) : std::nullopt;
        QCOMPARE(reduceTimeSeparator(value), separator);
    }

    // The item counts as set when the whole text is a number other than zero that fits an int.
    // Anything else, leading blanks included, gives false.
    void leadingZeroItemIsReadAsAWholeNumber_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("leadingZero");
        QTest::newRow("missing") << false << "" << false;
        QTest::newRow("empty") << true << "" << false;
        QTest::newRow("0") << true << "0" << false;
        QTest::newRow("1") << true << "1" << true;
        QTest::newRow("2") << true << "2" << true;
        QTest::newRow("zeros") << true << "000" << false;
        QTest::newRow("leading zeros") << true << "01" << true;
        QTest::newRow("signed") << true << "+1" << true;
        QTest::newRow("negative") << true << "-1" << true;
        QTest::newRow("negative zero") << true << "-0" << false;
        QTest::newRow("sign alone") << true << "-" << false;
        QTest::newRow("letter") << true << "x" << false;
        QTest::newRow("digit and letter") << true << "1x" << false;
        QTest::newRow("blank") << true << " 1" << false;
        QTest::newRow("Arabic-Indic one") << true << "\u0661" << false;
        QTest::newRow("largest int") << true << "2147483647" << true;
        // One more than the largest int is refused rather than wrapped or clamped; either of those
        // would give a non-zero number and so true.
        QTest::newRow("past the largest int") << true << "2147483648" << false;
        QTest::newRow("smallest int") << true << "-2147483648" << true;
        QTest::newRow("twenty digits") << true << "10000000000000000000" << false;
    }

    void leadingZeroItemIsReadAsAWholeNumber() {
        QFETCH(bool, present);
        QFETCH(QString, item);
        QFETCH(bool, leadingZero);
        const auto value = present ? std::optional(item.toStdU32String()) : std::nullopt;
        QCOMPARE(hourLeadingZeroOfItem(value), leadingZero);
    }

    void itemsComeFromTheLongTimeFormat_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("leadingZero");
        QTest::addColumn<char>("separator");
        QTest::newRow("two hour letters") << "HH:mm:ss t" << true << ':';
        QTest::newRow("one hour letter") << "H:mm:ss" << false << ':';
        QTest::newRow("12-hour letters") << "h:mm:ss AP t" << false << ':';
        // Text ahead of the hours is not taken for the separator: the result is the ':' after HH,
        // not the blank after t.
        QTest::newRow("time zone first") << "t HH:mm:ss" << true << ':';
        QTest::newRow("full stops") << "H.mm.ss t" << false << '.';
        // Quotes are removed before the separator is reduced: the text between hours and minutes
        // is " h ", which gives 'h'. The differing " min " later on has no effect.
        QTest::newRow("quoted letters") << "HH 'h' mm 'min' ss 's' t" << true << 'h';
        // Two quotes in a row stand for one literal quote in a Qt time format.
        QTest::newRow("quoted quote") << "HH''mm''ss" << true << '\'';
        QTest::newRow("narrow no-break space") << "HH\u202Fmm\u202Fss" << true << ' ';
        QTest::newRow("no separator") << "HHmmss" << true << ':';
        QTest::newRow("no hours") << "mm:ss" << false << ':';
        QTest::newRow("empty") << "" << false << ':';
    }

    void itemsComeFromTheLongTimeFormat() {
        QFETCH(QString, format);
        QFETCH(bool, leadingZero);
        QFETCH(char, separator);
        const LocaleItems items = localeItemsFromTimeFormat(format);
        QCOMPARE(items.hourLeadingZero, leadingZero);
        QCOMPARE(items.timeSeparator, separator);
    }

    // The expected texts rest on the locale data built into Qt, so a Qt with other data for one of
    // these locales can change a row. An hour below ten is used because it shows the leading zero
    // and the separator at once.
    void realLocalesGiveTheirItems_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("French") << "fr_FR" << QByteArray("08:05:09");
        QTest::newRow("US English") << "en_US" << QByteArray("8:05:09");
        QTest::newRow("Finnish") << "fi_FI" << QByteArray("8.05.09");
        QTest::newRow("Danish") << "da_DK" << QByteArray("08.05.09");
        QTest::newRow("Canadian French") << "fr_CA" << QByteArray("08h05h09");
    }

    void realLocalesGiveTheirItems() {
        QFETCH(QString, locale);
        QFETCH(QByteArray, text);
        QCOMPARE(bytesOf(timeText({8, 5, 9}, localeItemsOf(QLocale(locale)))), text);
    }
};

// Runs the tests without creating an application object, so a test added here cannot rely on one
// or on its event loop. The .moc include below is needed because the Q_OBJECT class is defined in
// a source file.
QTEST_APPLESS_MAIN(TestTimeText)
#include "test_time_text.moc"
