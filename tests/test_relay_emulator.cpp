#include "relay/relay_frames.h"
#include "relay/serial_port.h"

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
        QTest::addColumn<QStringList>("standardOutput");
        QTest::addColumn<QStringList>("standardError");
        QTest::newRow("help") << QStringList{"--help"} << 0
                              << QStringList{"Usage: relay-emulator", "--micro", "microsecond", "--link PATH",
                                             "symbolic link"}
                              << QStringList{};
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QStringList{}
                                        << QStringList{"usage:", "[--micro] [--link PATH]"};
        QTest::newRow("link without a path")
            << QStringList{"--link"} << 2 << QStringList{} << QStringList{"[--micro] [--link PATH]"};
    }

    // Each of these ends at once, before a pseudo-terminal is made.
    void answersItsCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, standardOutput);
        QFETCH(QStringList, standardError);
        QProcess emulator;
        emulator.start(QStringLiteral(RELAY_EMULATOR), arguments);
        QVERIFY(emulator.waitForFinished(10000));
        QCOMPARE(emulator.exitStatus(), QProcess::NormalExit);
        QCOMPARE(emulator.exitCode(), exitCode);
        const QString output = QString::fromLocal8Bit(emulator.readAllStandardOutput());
        const QString error = QString::fromLocal8Bit(emulator.readAllStandardError());
        QCOMPARE(output.isEmpty(), standardOutput.isEmpty());
        QCOMPARE(error.isEmpty(), standardError.isEmpty());
        for (const QString &part : standardOutput)
            QVERIFY2(output.contains(part), qPrintable(output));
        for (const QString &part : standardError)
            QVERIFY2(error.contains(part), qPrintable(error));
    }

    void printsTheFramesItReceives_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("fractionDigits");
        QTest::newRow("milliseconds") << QStringList{} << 3;
        QTest::newRow("microseconds") << QStringList{"--micro"} << 6;
    }

    void printsTheFramesItReceives() {
        QFETCH(QStringList, options);
        QFETCH(int, fractionDigits);
        QTemporaryDir dir;
        // A name of its own: Qt's lock file is named after the last part of the port's name.
        const QString link = dir.filePath(QFileInfo(dir.path()).fileName());
        QProcess emulator;
        emulator.start(QStringLiteral(RELAY_EMULATOR), options + QStringList{"--link", link});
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
