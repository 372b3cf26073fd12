/*
 * Checks the text that keeps the held mode of each relay, first in memory and then through real
 * files. Table rows give modes in a short form that describe() produces and modesGiveTexts() takes
 * apart, so expected values can be read without the program's types. Parsing is all or nothing:
 * one bad line gives no modes at all, which the file reader turns into auto and a sentence about
 * the problem. The functions for relay 1 alone are checked on the same files, because both forms
 * share the first line.
 */
#include "control/mode_file.h"
#include "schedule/file_system.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace programmateur;

namespace {

// The modes as "1 MODE[ SECOND]" for relay 1 and for each other relay not in Auto, joined by ", ";
// "(none)" for no modes.
QString describe(const std::optional<HeldModes> &modes) {
    // Keeps a refused text apart from a valid one that leaves every relay in auto, which gives "1
    // auto".
    if (!modes)
        return QStringLiteral("(none)");
    QStringList relays;
    for (int relay = 1; relay <= MaxRelays; ++relay) {
        const HeldMode &held = modes->relay(relay);
        // Relay 1 is listed even in auto, just as its line is always present in the text.
        if (relay > 1 && held.mode == OverrideMode::Auto)
            continue;
        QString text = QStringLiteral("%1 %2").arg(relay).arg(QLatin1StringView(overrideModeText(held.mode)));
        // Printed whatever the mode is, so a second left on a plain on or off shows up in the
        // comparison.
        if (held.sinceUtcSecond != 0)
            text += QStringLiteral(" %1").arg(held.sinceUtcSecond);
        relays << text;
    }
    return relays.join(QStringLiteral(", "));
}

// A file that cannot be opened gives "(missing)", which differs from the empty result of an empty
// file.
QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Opening with WriteOnly empties an existing file first, so nothing of the former contents stays
// behind the new bytes.
bool writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestModeFile : public QObject {
    Q_OBJECT

private slots:
    void textsGiveModes_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("modes");
        const auto row = [](const char *name, const QByteArray &text, const char *modes) {
            QTest::newRow(name) << text << QString::fromLatin1(modes);
        };
        // A file written before every relay had its line reads as relay 1's mode.
        row("one line: off", "off\n", "1 off");
        row("one line: until next", "on-until-next 1781512800\n", "1 on-until-next 1781512800");
        row("one line: auto", "auto\n", "1 auto");
        row("one line, CR LF", "off-until-next 7\r\n", "1 off-until-next 7");
        row("several relays", "off\nrelay 2 on\nrelay 8 off-until-next 1781512800\n",
            "1 off, 2 on, 8 off-until-next 1781512800");
        // Relays without a line are in auto, so relays 2 to 4 need no mention before relay 5.
        row("relay 1 in auto, another not", "auto\nrelay 5 off\n", "1 auto, 5 off");
        row("CR LF", "auto\r\nrelay 3 off\r\nrelay 4 on-until-next 12\r\n",
            "1 auto, 3 off, 4 on-until-next 12");
        row("CR LF and LF mixed", "on\r\nrelay 3 off\n", "1 on, 3 off");
        row("every relay",
            "on\nrelay 2 off\nrelay 3 on\nrelay 4 off\nrelay 5 on\nrelay 6 off\nrelay 7 on\nrelay 8 off\n",
            "1 on, 2 off, 3 on, 4 off, 5 on, 6 off, 7 on, 8 off");

        row("empty", "", "(none)");
        // The last line needs its end too, so a text cut short, say within the digits of a second,
        // is not taken for a complete one.
        row("no line end", "off", "(none)");
        // The good first line does not count by itself: relay 1 does not become off when a later
        // line is refused.
        row("last line without its end", "off\nrelay 2 on", "(none)");
        row("no line for relay 1", "relay 2 on\n", "(none)");
        // Relay 1's mode is the first line, without a name; naming it as well could give it two
        // modes.
        row("relay 1 named", "off\nrelay 1 on\n", "(none)");
        row("relay 0", "off\nrelay 0 on\n", "(none)");
        row("relay 9", "off\nrelay 9 on\n", "(none)");
        row("relay 10", "off\nrelay 10 on\n", "(none)");
        row("relay without a number", "off\nrelay on\n", "(none)");
        // Auto is expressed by leaving the line out. With the fixed order of the relays, each set
        // of modes has just one text.
        row("a relay in auto written", "off\nrelay 2 auto\n", "(none)");
        row("relays out of order", "off\nrelay 3 on\nrelay 2 on\n", "(none)");
        row("a relay twice", "off\nrelay 2 on\nrelay 2 off\n", "(none)");
        row("two blanks", "off\nrelay 2  on\n", "(none)");
        row("capital letter", "off\nRelay 2 on\n", "(none)");
        row("until next without its second", "off\nrelay 2 on-until-next\n", "(none)");
        row("a second where none belongs", "off\nrelay 2 on 5\n", "(none)");
        row("negative second", "off\nrelay 2 off-until-next -5\n", "(none)");
        row("blank line", "off\n\n", "(none)");
        row("second CR", "off\nrelay 2 on\r\r\n", "(none)");
        row("old line repeated", "off\nauto\n", "(none)");
        row("NUL byte", QByteArray("off\nrelay 2 on\0\n", 15), "(none)");
    }

    void textsGiveModes() {
        QFETCH(QByteArray, text);
        QFETCH(QString, modes);
        // The view is given its length, so it does not end at a NUL byte as a plain C string
        // would.
        QCOMPARE(describe(parseStateFileText(
                     std::string_view(text.constData(), static_cast<size_t>(text.size())))),
                 modes);
    }

    // The file written for each set of modes, byte for byte, and read back as those modes.
    void modesGiveTexts_data() {
        QTest::addColumn<QString>("modes");
        QTest::addColumn<QByteArray>("text");
        // No modes are set for this row, so it also shows that a fresh HeldModes has every relay
        // in auto.
        QTest::newRow("every relay in auto") << "" << QByteArray("auto\n");
        QTest::newRow("relay 1 alone, as before") << "1 off" << QByteArray("off\n");
        QTest::newRow("relay 1 alone, until next")
            << "1 on-until-next 1781512800" << QByteArray("on-until-next 1781512800\n");
        // Relay 1's line is written even in auto, since the first line is read as its mode.
        QTest::newRow("another relay alone") << "4 on" << QByteArray("auto\nrelay 4 on\n");
        QTest::newRow("several") << "1 off-until-next 9, 2 on, 8 on-until-next 1781512800"
                                 << QByteArray(
                                        "off-until-next 9\nrelay 2 on\nrelay 8 on-until-next 1781512800\n");
    }

    void modesGiveTexts() {
        QFETCH(QString, modes);
        QFETCH(QByteArray, text);
        HeldModes held;
        // Without SkipEmptyParts the empty row would give one empty part, and parts[1] below would
        // not exist.
        for (const QString &each : modes.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
            const QStringList parts = each.split(' ');
            // For "8 on-until-next 1781512800", the parts set relay 8, its mode and its second; "2
            // on" has two parts and gets second 0.
            HeldMode &relay = held.relay(parts[0].toInt());
            // Dereferenced without a check, so the rows may hold only mode texts that
            // overrideModeFromText knows.
            relay.mode = *overrideModeFromText(parts[1].toStdString());
            relay.sinceUtcSecond = parts.size() > 2 ? parts[2].toLongLong() : 0;
        }
        QCOMPARE(QByteArray::fromStdString(stateFileText(held)), text);
        QCOMPARE(parseStateFileText(text.toStdString()), std::optional(held));
        // Relay 1's text alone is the line a file of relay 1 alone has.
        QCOMPARE(QByteArray::fromStdString(modeFileText(held.relay(1))),
                 QByteArray::fromStdString(stateFileText(held)).split('\n').first() + "\n");
    }

    // Real files: what is written is read back; a file that is not there is Auto without a word, one that
    // cannot be read or is damaged Auto with a sentence.
    void filesAreWrittenAndRead() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(ModeFileName);
        const std::string name = path.toStdString();

        // Nothing has been written yet, so this is the case of a file that is not there.
        StateFileRead read = readStateFile(name);
        QCOMPARE(describe(read.modes), QStringLiteral("1 auto"));
        QCOMPARE(read.problem, QString());

        HeldModes modes;
        modes.relay(1) = {OverrideMode::Off, 0};
        modes.relay(3) = {OverrideMode::OnUntilNext, 1781512800};
        writeStateFile(modes, name);
        QCOMPARE(fileBytes(path), QByteArray("off\nrelay 3 on-until-next 1781512800\n"));
        read = readStateFile(name);
        QCOMPARE(read.modes, modes);
        QCOMPARE(read.problem, QString());
        // Code that knows relay 1 alone reads its mode, and writes relay 1 alone.
        const ModeFileRead first = readModeFile(name);
        QCOMPARE(first.mode, modes.relay(1));
        QCOMPARE(first.problem, QString());
        // Replaces the whole file: relay 3's line, written above, is gone afterwards.
        writeModeFile({OverrideMode::On, 0}, name);
        QCOMPARE(fileBytes(path), QByteArray("on\n"));
        // The mode file must be the only one in the directory, so a write may leave no helper file
        // beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{ModeFileName});

        const QString damaged = "The state file " + path + " is damaged; the mode is auto.";
        // The first text has an unknown mode for relay 2; the second has a good first line
        // followed by 600 bytes without a line end. Relay 1's own line is fine in both, yet
        // readModeFile reports the damage as well.
        for (const QByteArray &bad :
             {QByteArray("off\nrelay 2 sideways\n"), "off\n" + QByteArray(600, 'x')}) {
            QVERIFY(writeBytes(path, bad));
            read = readStateFile(name);
            QCOMPARE(describe(read.modes), QStringLiteral("1 auto"));
            QCOMPARE(read.problem, damaged);
            QCOMPARE(readModeFile(name).problem, damaged);
        }
        // The longest file the program writes is read whole.
        HeldModes longest;
        // INT64_MAX has 19 digits, so relay 1's line takes 35 bytes and each further one 43, with
        // "relay N " in front. Any limit on the bytes read has to leave room for all of them.
        for (int relay = 1; relay <= MaxRelays; ++relay)
            longest.relay(relay) = {OverrideMode::OffUntilNext, INT64_MAX};
        writeStateFile(longest, name);
        QCOMPARE(readStateFile(name).modes, longest);

        // The file has to go before a directory can take its name. The path then exists but cannot
        // be read as a file, which must give a sentence, unlike a missing file.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir(dir.path()).mkdir(ModeFileName));
        read = readStateFile(name);
        QCOMPARE(describe(read.modes), QStringLiteral("1 auto"));
        QCOMPARE(read.problem, "Could not read the state file " + path + "; the mode is auto.");
    }
};

QTEST_GUILESS_MAIN(TestModeFile)
#include "test_mode_file.moc"
