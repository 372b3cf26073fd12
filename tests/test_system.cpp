#include "system/standard_error.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/failure_of.h"

#include <QTest>

#ifndef Q_OS_WIN
#include "system/unique_fd.h"

#include <fcntl.h>
#endif

using namespace programmateur;

#ifndef Q_OS_WIN
namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace
#endif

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

#ifndef Q_OS_WIN
    // File descriptors are what Linux's platform files hold.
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
#endif
};

QTEST_APPLESS_MAIN(TestSystem)
#include "test_system.moc"
