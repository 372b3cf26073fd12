#include "system/standard_error.h"
#include "system/unique_fd.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/failure_of.h"

#include <QTest>

#include <fcntl.h>

using namespace programmateur;

namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

class TestSystem : public QObject {
    Q_OBJECT

private slots:
    // Each form of text reaches standard error as UTF-8, also when no memory is left: long enough to be
    // written in pieces, with a character of two UTF-16 units across the first cut.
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
        const QByteArray written = StandardErrorOf([&] {
            const TFailingAllocations failing;
            if (form == 0)
                WriteStandardErrorLine(utf8.constData());
            else if (form == 1)
                WriteStandardErrorLine(QLatin1StringView(latin1));
            else
                WriteStandardErrorLine(text);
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
        const QByteArray written = StandardErrorOf([&] {
            const TFailingAllocations failing;
            if (form == 0)
                WriteStandardErrorLine(utf8.constData());
            else if (form == 1)
                WriteStandardErrorLine(QLatin1StringView(latin1));
            else
                WriteStandardErrorLine(text);
        });
        QCOMPARE(written, escaped + '\n');
        QCOMPARE(EscapeControlCharacters(text).toUtf8(), escaped);
    }

    // A log line is a standard error line, with its priority in front once the prefixes are on: one
    // prefix a line, also for a line longer than one write or one that held a line break.
    void logLinesCarryTheirPriorityWhenAsked() {
        const QString longLine = "Could not open device /dev/" + QString(600, u'x') + "\nnext";
        const QByteArray longWritten =
            ("Could not open device /dev/" + QString(600, u'x') + "\\nnext\n").toUtf8();
        const QByteArray plain = StandardErrorOf([&] {
            WriteLogLine(TLogPriority::Error, longLine);
            WriteLogLine(TLogPriority::Notice, "08:00:00");
        });
        QCOMPARE(plain, longWritten + "08:00:00\n");

        const QByteArray prefixed = StandardErrorOf([&] {
            SetLogPriorityPrefixes(true);
            const TFailingAllocations failing;
            WriteLogLine(TLogPriority::Error, longLine);
            WriteLogLine(TLogPriority::Warning, "Reopened device /dev/ttyUSB0.");
            WriteLogLine(TLogPriority::Notice, QLatin1StringView("08:00:00"));
            WriteLogLine(TLogPriority::Info, u"Reloaded");
            WriteStandardErrorLine("no priority");
            SetLogPriorityPrefixes(false);
        });
        QCOMPARE(prefixed, "<3>" + longWritten +
                               "<4>Reopened device /dev/ttyUSB0.\n<5>08:00:00\n<6>Reloaded\n" +
                               "no priority\n");
    }

    void uniqueFdClosesWhatItHolds() {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        {
            TUniqueFd held(fd);
            TUniqueFd moved(std::move(held));
            QVERIFY(!held.Valid());
            QCOMPARE(moved.Get(), fd);
            QVERIFY(IsOpen(fd));
        }
        QVERIFY(!IsOpen(fd));

        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        TUniqueFd held(fd);
        held.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        QVERIFY(!IsOpen(fd));
        const int released = held.Release();
        QVERIFY(!held.Valid());
        QVERIFY(IsOpen(released));
        held.Reset(released);
        QVERIFY(held.Close());
        QVERIFY(!IsOpen(released));
        QVERIFY(!held.Close());
    }
};

QTEST_APPLESS_MAIN(TestSystem)
#include "test_system.moc"
