#include "system/file_name.h"
#include "system/log.h"
#include "system/standard_error.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/failure_of.h"

#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef Q_OS_WIN
#include "system/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace programmateur;

#ifndef Q_OS_WIN
namespace {

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace
#endif

class TestSystem : public QObject {
    Q_OBJECT

private slots:
    // Each form of text reaches standard error as UTF-8, also when no memory is left: long enough to be
    // written in pieces, with a character of two UTF-16 units across the first cut.
    // A file name of any bytes comes back byte for byte, and reads for a person with each byte that is not
    // UTF-8 as \xHH.
    void fileNamesKeepTheirBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("printable");
        QTest::addColumn<bool>("raw");
        QTest::newRow("ASCII") << QByteArray("/dev/ttyUSB0") << "/dev/ttyUSB0" << false;
        QTest::newRow("UTF-8") << QByteArray("/dev/relais-\xC3\xA9t\xC3\xA9") << "/dev/relais-\u00e9t\u00e9"
                               << false;
        QTest::newRow("four-byte UTF-8")
            << QByteArray("r\xF0\x9F\x92\xA1") << QString::fromUtf8("r\xF0\x9F\x92\xA1") << false;
#ifndef _WIN32
        // On Windows names are text: only Linux keeps bytes that are not UTF-8.
        QTest::newRow("Latin-1 bytes")
            << QByteArray("/dev/relais-\xE9t\xE9") << "/dev/relais-\\xe9t\\xe9" << true;
        QTest::newRow("bytes FF FE") << QByteArray("dev\xFF\xFE") << "dev\\xff\\xfe" << true;
        QTest::newRow("a cut sequence") << QByteArray("a\xC3") << "a\\xc3" << true;
        QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF") << "a\\xc0\\xaf" << true;
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xB3\xBF") << "\\xed\\xb3\\xbf" << true;
#endif
    }

    void fileNamesKeepTheirBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, printable);
        QFETCH(bool, raw);
        const QString name = fileNameFromBytes(bytes);
        QCOMPARE(fileNameBytes(name), bytes);
        QCOMPARE(holdsRawBytes(name), raw);
        QCOMPARE(printableFileName(name), printable);
    }

    void standardErrorLineInEachForm_data() {
        QTest::addColumn<int>("form");
        QTest::newRow("UTF-8") << 0;
        QTest::newRow("Latin-1") << 1;
        QTest::newRow("UTF-16") << 2;
    }

    void standardErrorLineInEachForm() {
        QFETCH(int, form);
        QString text = QStringLiteral("Unable to create file \"/tmp/");
        text += QString(63 - text.size(), u'\u00e9') + QStringLiteral("\"");
        if (form == 2)
            text += QStringLiteral("\U0001F600");
        const QByteArray utf8 = text.toUtf8();
        const QByteArray latin1 = text.toLatin1();
        const QByteArray written = standardErrorOf([&] {
            const FailingAllocations failing;
            if (form == 0)
                writeStandardErrorLine(utf8.constData());
            else if (form == 1)
                writeStandardErrorLine(QLatin1StringView(latin1));
            else
                writeStandardErrorLine(text);
        });
        QCOMPARE(written, utf8 + '\n');
    }

    // Control characters reach standard error escaped, in each form of text and also where the line is
    // longer than one write: a port name cannot send a command to the terminal. Other characters, a
    // backslash included, stand as they are.
    void controlCharactersAreEscaped_data() {
        QTest::addColumn<int>("form");
        QTest::newRow("UTF-8") << 0;
        QTest::newRow("Latin-1") << 1;
        QTest::newRow("UTF-16") << 2;
    }

    void controlCharactersAreEscaped() {
        QFETCH(int, form);
        const QString name =
            QString(300, u'\u00e9') + QStringLiteral("\x1b[2J\n\r\t\x01\x7f\u0085\u009b\u00a0~\\x1b");
        const QString text = "Could not open device " + name;
        const QByteArray escaped = (QStringLiteral("Could not open device ") + QString(300, u'\u00e9') +
                                    QStringLiteral("\\x1b[2J\\n\\r\\t\\x01\\x7f\\u0085\\u009b\u00a0~\\x1b"))
                                       .toUtf8();
        const QByteArray utf8 = text.toUtf8();
        const QByteArray latin1 = text.toLatin1();
        const QByteArray written = standardErrorOf([&] {
            const FailingAllocations failing;
            if (form == 0)
                writeStandardErrorLine(utf8.constData());
            else if (form == 1)
                writeStandardErrorLine(QLatin1StringView(latin1));
            else
                writeStandardErrorLine(text);
        });
        QCOMPARE(written, escaped + '\n');
        QCOMPARE(escapeControlCharacters(text).toUtf8(), escaped);
    }

    // A log line is a standard error line, with its priority in front in the journal's format: one
    // prefix a line, also for a line longer than one write or one that held a line break.
    void logLinesCarryTheirPriorityForTheJournal() {
        const QString longLine = "Could not open device /dev/" + QString(600, u'x') + "\nnext";
        const QByteArray longWritten =
            ("Could not open device /dev/" + QString(600, u'x') + "\\nnext\n").toUtf8();
        const QByteArray plain = standardErrorOf([&] {
            setLogFormat(LogFormat::Plain);
            writeLogLine(LogPriority::Error, longLine);
            writeLogLine(LogPriority::Notice, "08:00:00");
        });
        QCOMPARE(plain, longWritten + "08:00:00\n");

        const QByteArray prefixed = standardErrorOf([&] {
            setLogFormat(LogFormat::Journal);
            const FailingAllocations failing;
            writeLogLine(LogPriority::Error, longLine);
            writeLogLine(LogPriority::Warning, "Reopened device /dev/ttyUSB0.");
            writeLogLine(LogPriority::Notice, QLatin1StringView("08:00:00"));
            writeLogLine(LogPriority::Info, u"Reloaded");
            // A standard error line is written at once, the log's lines by the log's thread.
            QVERIFY(flushLog(std::chrono::seconds(10)));
            writeStandardErrorLine("no priority");
            setLogFormat(LogFormat::Plain);
        });
        QCOMPARE(prefixed, "<3>" + longWritten +
                               "<4>Reopened device /dev/ttyUSB0.\n<5>08:00:00\n<6>Reloaded\n" +
                               "no priority\n");
    }

#ifndef Q_OS_WIN
    // Standard error is the journal's stream only where JOURNAL_STREAM names its very device and inode:
    // a service whose output systemd files. Any other stream (the terminal, a file it was redirected to
    // since) gets plain lines.
    void journalStreamIsRecognisedByDeviceAndInode_data() {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<bool>("journal");
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("standard error itself") << "DEVICE:INODE" << true;
        QTest::newRow("another inode") << "DEVICE:OTHER" << false;
        QTest::newRow("another device") << "OTHER:INODE" << false;
        QTest::newRow("not numbers") << "journal" << false;
    }

    void journalStreamIsRecognisedByDeviceAndInode() {
        QFETCH(QString, stream);
        QFETCH(bool, journal);
        bool found = !journal;
        (void)standardErrorOf([&] {
            struct stat status {};
            QCOMPARE(::fstat(2, &status), 0);
            QString value = stream;
            value.replace("DEVICE", QString::number(status.st_dev))
                .replace("INODE", QString::number(status.st_ino))
                .replace("OTHER", QString::number(status.st_ino + 1));
            if (stream.isNull())
                qunsetenv("JOURNAL_STREAM");
            else
                qputenv("JOURNAL_STREAM", value.toUtf8());
            found = standardErrorIsTheJournal();
            qunsetenv("JOURNAL_STREAM");
        });
        QCOMPARE(found, journal);
    }

    // A standard error whose reader has stopped holds up no one who logs: the lines that fit are queued,
    // the rest dropped, and a flush gives up at its timeout. Once the reader reads again, the queued
    // lines come in order, then one line counts those dropped, then the lines logged since.
    void logNeverWaitsForAStoppedReader() {
        QVERIFY(flushLog(std::chrono::seconds(10)));
        int pipe[2];
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        (void)::fcntl(pipe[1], F_SETPIPE_SZ, 4096);
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(pipe[1], STDERR_FILENO);
        ::close(pipe[1]);
        setLogFormat(LogFormat::Journal);

        // Far more than the pipe, the log's queue and its writer hold.
        constexpr int Lines = 3000;
        std::atomic<bool> logged = false;
        std::thread logger([&] {
            for (int i = 0; i < Lines; ++i)
                writeLogLine(LogPriority::Notice, QString("line %1 ").arg(i) + QString(60, u'x'));
            logged = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!logged && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool loggedWhileStopped = logged;
        const bool flushedWhileStopped = flushLog(std::chrono::milliseconds(100));

        QByteArray read;
        std::thread reader([&] {
            char buffer[4096];
            ssize_t count = 0;
            while ((count = ::read(pipe[0], buffer, sizeof buffer)) > 0)
                read.append(buffer, count);
        });
        logger.join();
        const bool drained = flushLog(std::chrono::seconds(10));
        writeLogLine(LogPriority::Info, "after");
        const bool flushed = flushLog(std::chrono::seconds(10));
        setLogFormat(LogFormat::Plain);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        reader.join();
        ::close(pipe[0]);

        QVERIFY(loggedWhileStopped);
        QVERIFY(!flushedWhileStopped);
        QVERIFY(drained && flushed);
        QStringList lines = QString::fromUtf8(read).split(u'\n');
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines.takeLast(), QStringLiteral("<6>after"));
        // Each count stands where its lines would have been; the writer may have got lines through before
        // the reader stopped for good, so there may be more than one.
        static const QRegularExpression count("^<4>(\\d+) log lines? (was|were) dropped: standard error "
                                              "did not take (it|them)\\.$");
        int next = 0, counts = 0;
        for (const QString &line : std::as_const(lines)) {
            const QRegularExpressionMatch match = count.match(line);
            if (match.hasMatch()) {
                next += match.captured(1).toInt();
                ++counts;
            } else {
                QCOMPARE(line, QString("<5>line %1 ").arg(next) + QString(60, u'x'));
                ++next;
            }
        }
        QCOMPARE(next, Lines);
        QVERIFY(counts > 0);
    }

    // File descriptors are what Linux's platform files hold.
    void uniqueFdClosesWhatItHolds() {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        {
            UniqueFd held(fd);
            UniqueFd moved(std::move(held));
            // A moved-from owner is defined to hold nothing, which is what is checked here.
            // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): see above
            QVERIFY(!held.valid());
            QCOMPARE(moved.get(), fd);
            QVERIFY(isOpen(fd));
        }
        QVERIFY(!isOpen(fd));

        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        UniqueFd held(fd);
        held.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        QVERIFY(!isOpen(fd));
        const int released = held.release();
        QVERIFY(!held.valid());
        QVERIFY(isOpen(released));
        held.reset(released);
        QVERIFY(held.close());
        QVERIFY(!isOpen(released));
        QVERIFY(!held.close());
    }
#endif
};

QTEST_APPLESS_MAIN(TestSystem)
#include "test_system.moc"
