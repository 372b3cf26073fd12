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
        const QStringList usage{"Usage: relay-emulator [--micro] [--link PATH]\n", "microsecond",
                                "symbolic link", "-h, --help", "--version"};
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
        QTest::newRow("--help among options")
            << QStringList{"--link", "/tmp/relay", "--help"} << 0 << usage << QString();
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QStringList{QString::fromUtf8(
                                          versionText("relay-emulator", PROGRAMMATEUR_VERSION))}
                                   << QString();
        const auto refusal = [](const QString &reason) {
            return "relay-emulator: " + reason + "\nTry 'relay-emulator --help' for more information.\n";
        };
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << 2 << QStringList{} << refusal("Unknown option '--bogus'.");
        QTest::newRow("unknown option, one dash")
            << QStringList{"--micro", "-x"} << 2 << QStringList{} << refusal("Unknown option '-x'.");
        QTest::newRow("link without a path")
            << QStringList{"--link"} << 2 << QStringList{} << refusal("Missing value after '--link'.");
        QTest::newRow("link with an empty path")
            << QStringList{"--link="} << 2 << QStringList{} << refusal("The value of '--link' is empty.");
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
        QVERIFY(emulator.waitForFinished(10000));
        QCOMPARE(emulator.exitStatus(), QProcess::NormalExit);
        QCOMPARE(emulator.exitCode(), exitCode);
        const QString output = QString::fromLocal8Bit(emulator.readAllStandardOutput());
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

    void printsTheFramesItReceives() {
        QFETCH(QStringList, options);
        QFETCH(int, fractionDigits);
        QTemporaryDir dir;
        // A name of its own: Qt's lock file is named after the last part of the port's name.
        const QString link = dir.filePath(QFileInfo(dir.path()).fileName());
        QProcess emulator;
        emulator.start(QStringLiteral(RELAY_EMULATOR), QStringList{"--link", link} + options);
        QVERIFY(emulator.waitForReadyRead(10000));
        const QString path = QString::fromLocal8Bit(emulator.readLine()).trimmed();
        QVERIFY(path.startsWith("/dev/pts/"));
        QCOMPARE(QFileInfo(link).symLinkTarget(), path);

        SerialPort port;
        port.device = link;
        port.open();
        port.writeFrame(RelayOnFrame);
        port.writeFrame(std::string_view("\x5A\xA0\x01\x01\xA3", 5)); // a stray byte, then a bad checksum
        port.writeFrame(RelayOffFrame);
        port.writeFrame(relayFrame(2, true));
        port.writeFrame(relayFrame(8, false));
        port.writeFrame(std::string_view("\xA0\x09\x01\xAA", 4)); // a relay the board does not have
        port.close();

        QStringList lines;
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
        const int prefix = 10 + fractionDigits;
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < lines.size(); ++i) {
            const QString start = lines[i].left(prefix);
            // The pattern depends on the data row, so it cannot be one static object for all rows.
            const bool ok = timeOfDay.match(start).hasMatch(); // clazy:exclude=use-static-qregularexpression
            QVERIFY2(ok, qPrintable(lines[i]));
            QCOMPARE(lines[i].mid(prefix), expected[i]);
        }

        emulator.terminate();
        QVERIFY(emulator.waitForFinished(10000));
        QCOMPARE(emulator.exitStatus(), QProcess::NormalExit);
        QCOMPARE(emulator.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
    }
};

QTEST_GUILESS_MAIN(TestRelayEmulator)
#include "test_relay_emulator.moc"
