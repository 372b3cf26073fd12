/*
 * Starts the relay emulator as a child process and judges it from outside, by its exit code, its
 * output and the symbolic link it makes. One table of command lines makes it end at once; the
 * other two let it serve: the test reads the pseudo-terminal's path from the first output line,
 * opens the link as a serial port, writes frames and bad bytes, and compares the lines printed. Qt
 * Test feeds each table, filled by a slot ending in _data, row by row to the slot named without
 * that ending. The path line must be read before the port is opened, because it tells that the
 * link is ready.
 */
#include "relay/relay_frames.h"
#include "relay/serial_port.h"
#include "tests/support/version_text.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace programmateur;

class TestRelayEmulator : public QObject {
    Q_OBJECT

private slots:
    void answersItsCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("standardOutput"); // what it holds
        QTest::addColumn<QString>("standardError");      // all of it
        // Fragments looked for one by one with contains(), so the wording between them and their
        // order may change without breaking the rows.
        const QStringList usage{"Usage: relay-emulator [--micro] [--states] [--link PATH]\n",
                                "microsecond",
                                "--states",
                                "symbolic link",
                                "-h, --help",
                                "--version"};
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
        // The path is a complete value for --link, so --help is still seen as an option and wins
        // with exit code 0.
        QTest::newRow("--help among options")
            << QStringList{"--link", "/tmp/relay", "--help"} << 0 << usage << QString();
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QStringList{QString::fromUtf8(
                                          versionText("relay-emulator", PROGRAMMATEUR_VERSION))}
                                   << QString();
        // Builds the whole of standard error for a refusal: the reason after the program's name,
        // then the hint, each ending in a newline. The comparison is exact, so a reason must match
        // to its last full stop.
        const auto refusal = [](const QString &reason) {
            return "relay-emulator: " + reason + "\nTry 'relay-emulator --help' for more information.\n";
        };
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << 2 << QStringList{} << refusal("Unknown option '--bogus'.");
        // --micro is valid, so the message has to name the second argument and not the first.
        QTest::newRow("unknown option, one dash")
            << QStringList{"--micro", "-x"} << 2 << QStringList{} << refusal("Unknown option '-x'.");
        QTest::newRow("link without a path")
            << QStringList{"--link"} << 2 << QStringList{} << refusal("Missing value after '--link'.");
        // With the equals sign a value is present but empty, which gets another message than the
        // missing value in the row above.
        QTest::newRow("link with an empty path")
            << QStringList{"--link="} << 2 << QStringList{} << refusal("The value of '--link' is empty.");
        // --micro is consumed as the value of --link and refused there; it is not taken as the
        // option it would be elsewhere.
        QTest::newRow("an option as the path")
            << QStringList{"--link", "--micro"} << 2 << QStringList{}
            << refusal("The value of '--link' may not begin with '-': '--micro'.");
        QTest::newRow("an argument") << QStringList{"--micro", "/dev/pts/3"} << 2 << QStringList{}
                                     << refusal("Unexpected argument '/dev/pts/3'.");
    }

    // Each of these ends at once, before a pseudo-terminal is made.
    void answersItsCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, standardOutput);
        QFETCH(QString, standardError);
        QProcess emulator;
        emulator.start(QStringLiteral(RELAY_EMULATOR), arguments);
        // False after 10 s, so an emulator that began to serve instead of ending fails here.
        QVERIFY(emulator.waitForFinished(10000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(emulator.exitStatus(), QProcess::NormalExit);
        QCOMPARE(emulator.exitCode(), exitCode);
        const QString output = QString::fromLocal8Bit(emulator.readAllStandardOutput());
        // With an empty list the loop below checks nothing; this comparison is what makes a
        // refusal fail if it writes to standard output.
        QCOMPARE(output.isEmpty(), standardOutput.isEmpty());
        for (const QString &part : standardOutput)
            QVERIFY2(output.contains(part), qPrintable(output));
        QCOMPARE(QString::fromLocal8Bit(emulator.readAllStandardError()), standardError);
    }

    void printsTheFramesItReceives_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("fractionDigits");
        QTest::newRow("milliseconds") << QStringList{} << 3;
        QTest::newRow("microseconds, after the link") << QStringList{"--micro"} << 6;
    }

    // Sends valid and invalid bytes through the link and expects one line for each valid frame and
    // one for each byte that belongs to none, in the order sent.
    void printsTheFramesItReceives() {
        QFETCH(QStringList, options);
        QFETCH(int, fractionDigits);
        QTemporaryDir dir;
        // A name of its own: Qt's lock file is named after the last part of the port's name.
        const QString link = dir.filePath(QFileInfo(dir.path()).fileName());
        QProcess emulator;
        emulator.start(QStringLiteral(RELAY_EMULATOR), QStringList{"--link", link} + options);
        QVERIFY(emulator.waitForReadyRead(10000));
        // Takes the first line only; whatever follows stays buffered for the readAll() calls
        // below.
        const QString path = QString::fromLocal8Bit(emulator.readLine()).trimmed();
        QVERIFY(path.startsWith("/dev/pts/"));
        // Holds only if the emulator makes the link before it prints the path, as nothing waits in
        // between.
        QCOMPARE(QFileInfo(link).symLinkTarget(), path);

        SerialPort port;
        port.device = link;
        port.open();
        port.writeFrame(RelayOnFrame);
        // A0 + 01 + 01 is A2, so A3 is one too high. The bytes are given up singly, which makes
        // five error lines, and the valid frame after them must still be recognised.
        port.writeFrame(std::string_view("\x5A\xA0\x01\x01\xA3", 5)); // a stray byte, then a bad checksum
        port.writeFrame(RelayOffFrame);
        port.writeFrame(relayFrame(2, true));
        port.writeFrame(relayFrame(8, false));
        // The checksum is right (A0 + 09 + 01 = AA), so the relay number is the only reason to
        // refuse it.
        port.writeFrame(std::string_view("\xA0\x09\x01\xAA", 4)); // a relay the board does not have
        port.close();

        QStringList lines;
        // The condition is evaluated again and again, and each time adds what has arrived since;
        // readAll() empties the buffer, so the lines must be collected outside the macro. Four
        // valid frames and nine stray bytes make the 13 lines.
        QTRY_VERIFY_WITH_TIMEOUT(
            (lines += QString::fromLocal8Bit(emulator.readAll()).split('\n', Qt::SkipEmptyParts),
             lines.size() >= 13),
            10000);
        const QStringList expected{"A0 01 01 A2 relay 1 on",
                                   "5A error",
                                   "A0 error",
                                   "01 error",
                                   "01 error",
                                   "A3 error",
                                   "A0 01 00 A1 relay 1 off",
                                   "A0 02 01 A3 relay 2 on",
                                   "A0 08 00 A8 relay 8 off",
                                   "A0 error",
                                   "09 error",
                                   "01 error",
                                   "AA error"};
        const QRegularExpression timeOfDay(QString("^\\d\\d:\\d\\d:\\d\\d\\.\\d{%1} $").arg(fractionDigits));
        // Eight characters of hh:mm:ss, the point and the space after the fraction make 10; with
        // the digits the text starts at 13 for milliseconds and 16 for microseconds.
        const int prefix = 10 + fractionDigits;
        // The wait above accepts more than 13 lines, and the loop indexes expected by the position
        // in lines, so the sizes must agree first.
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < lines.size(); ++i) {
            const QString start = lines[i].left(prefix);
            // The pattern depends on the data row, so it cannot be one static object for all rows.
            const bool ok = timeOfDay.match(start).hasMatch(); // clazy:exclude=use-static-qregularexpression
            QVERIFY2(ok, qPrintable(lines[i]));
            QCOMPARE(lines[i].mid(prefix), expected[i]);
        }

        // Sends SIGTERM. A process killed by the signal itself would be reported as a crash, so
        // the emulator has to catch it and end with code 0.
        emulator.terminate();
        QVERIFY(emulator.waitForFinished(10000));
        QCOMPARE(emulator.exitStatus(), QProcess::NormalExit);
        QCOMPARE(emulator.exitCode(), 0);
        // exists() follows the link and is false for one whose target has gone; isSymLink() finds
        // such a leftover.
        QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
    }

    // With --states, every valid frame's line is followed by the line of all relays' states, stamped
    // with the frame's time; bytes that are no valid frame are errors and change no state.
    void printsEveryRelaysStates_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected"); // the lines after their time of day
        const auto frame = [](int relay, bool on) {
            const std::string_view bytes = relayFrame(relay, on);
            return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
        };
        // The states line with the given relays switched, the others never.
        const auto states = [](const QMap<int, QString> &held) {
            // With {{3, "ON"}} this gives "states: 1 - 2 - 3 ON 4 - 5 - 6 - 7 - 8 -": a relay
            // missing from the map shows a dash, which differs from OFF.
            QString line = "states:";
            for (int relay = 1; relay <= 8; ++relay)
                line += QString(" %1 %2").arg(relay).arg(held.value(relay, "-"));
            return line;
        };
        // Two digits, padded with zero and in capitals as the emulator prints them: 9 gives "09",
        // 0xA9 gives "A9".
        const auto hexByte = [](int value) { return QString("%1").arg(value, 2, 16, QChar('0')).toUpper(); };
        // For relay 8 the lines read A0 08 01 A9 and A0 08 00 A8. Each row starts a new emulator,
        // so the other relays still show a dash.
        for (int relay = 1; relay <= 8; ++relay) {
            // The checksum is A0 + relay + state.
            QTest::addRow("relay %d on, then off", relay)
                << frame(relay, true) + frame(relay, false)
                << QStringList{QString("A0 %1 01 %2 relay %3 on")
                                   .arg(hexByte(relay), hexByte(0xA1 + relay))
                                   .arg(relay),
                               states({{relay, "ON"}}),
                               QString("A0 %1 00 %2 relay %3 off")
                                   .arg(hexByte(relay), hexByte(0xA0 + relay))
                                   .arg(relay),
                               states({{relay, "OFF"}})};
        }
        // The last frame switches on a relay that is already on: it still gets its two lines, and
        // the states stay as they were.
        QTest::newRow("each relay keeps its own state")
            << frame(1, true) + frame(3, true) + frame(8, true) + frame(3, false) + frame(1, true)
            << QStringList{"A0 01 01 A2 relay 1 on",  "states: 1 ON 2 - 3 - 4 - 5 - 6 - 7 - 8 -",
                           "A0 03 01 A4 relay 3 on",  "states: 1 ON 2 - 3 ON 4 - 5 - 6 - 7 - 8 -",
                           "A0 08 01 A9 relay 8 on",  "states: 1 ON 2 - 3 ON 4 - 5 - 6 - 7 - 8 ON",
                           "A0 03 00 A3 relay 3 off", "states: 1 ON 2 - 3 OFF 4 - 5 - 6 - 7 - 8 ON",
                           "A0 01 01 A2 relay 1 on",  "states: 1 ON 2 - 3 OFF 4 - 5 - 6 - 7 - 8 ON"};
        // A0 + 02 + 00 is A2, so A3 is wrong and relay 2 must stay ON. The explicit length keeps
        // the zero byte from ending the data.
        QTest::newRow("a bad checksum changes no state")
            << frame(2, true) + QByteArray("\xA0\x02\x00\xA3", 4) + frame(5, false)
            << QStringList{"A0 02 01 A3 relay 2 on",
                           "states: 1 - 2 ON 3 - 4 - 5 - 6 - 7 - 8 -",
                           "A0 error",
                           "02 error",
                           "00 error",
                           "A3 error",
                           "A0 05 00 A5 relay 5 off",
                           "states: 1 - 2 ON 3 - 4 - 5 OFF 6 - 7 - 8 -"};
        // Both checksums are right (A0 + 09 + 01 = AA, A0 + 04 + 02 = A6), so only the relay
        // number and the state byte can cause the refusal. No states line may appear among the
        // eight errors.
        QTest::newRow("no relay 9, no state 02")
            << QByteArray("\xA0\x09\x01\xAA\xA0\x04\x02\xA6", 8) + frame(4, true)
            << QStringList{"A0 error",
                           "09 error",
                           "01 error",
                           "AA error",
                           "A0 error",
                           "04 error",
                           "02 error",
                           "A6 error",
                           "A0 04 01 A5 relay 4 on",
                           "states: 1 - 2 - 3 - 4 ON 5 - 6 - 7 - 8 -"};
    }

    void printsEveryRelaysStates() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString link = dir.filePath(QFileInfo(dir.path()).fileName());
        QProcess emulator;
        emulator.start(QStringLiteral(RELAY_EMULATOR), QStringList{"--states", "--link", link});
        QVERIFY(emulator.waitForReadyRead(10000));
        QVERIFY(QString::fromLocal8Bit(emulator.readLine()).startsWith("/dev/pts/"));

        SerialPort port;
        port.device = link;
        port.open();
        // All the row's frames go out in a single write, so the emulator must find their
        // boundaries itself.
        port.writeFrame(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        port.close();

        QStringList lines;
        QTRY_VERIFY_WITH_TIMEOUT(
            (lines += QString::fromLocal8Bit(emulator.readAll()).split('\n', Qt::SkipEmptyParts),
             lines.size() >= expected.size()),
            10000);
        emulator.terminate();
        QVERIFY(emulator.waitForFinished(10000));
        // Collects what was printed between the last poll and the exit, so that a surplus line
        // makes the comparison below fail instead of going unnoticed.
        lines += QString::fromLocal8Bit(emulator.readAll()).split('\n', Qt::SkipEmptyParts);
        QStringList texts;
        // Drops the time, which is everything before the first space, and keeps the rest whole.
        for (const QString &line : std::as_const(lines))
            texts += line.section(' ', 1);
        QCOMPARE(texts, expected);
        // A states line bears the time of the frame it follows.
        for (int i = 1; i < lines.size(); ++i)
            if (texts[i].startsWith("states:"))
                QCOMPARE(lines[i].section(' ', 0, 0), lines[i - 1].section(' ', 0, 0));
    }
};

// QProcess and the polling macros need an application object and its events, but no display.
QTEST_GUILESS_MAIN(TestRelayEmulator)
#include "test_relay_emulator.moc"
