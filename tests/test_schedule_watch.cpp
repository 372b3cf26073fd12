#include "app/schedule_watch.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace programmateur;

namespace {

const QByteArray Table = "D\xC3\xA9"
                         "but,Fin\r\n08:00:00,20:00:00\r\n";

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A new file renamed over path, as Save replaces the schedule file.
void replaceFile(const QString &path, const QByteArray &bytes) {
    writeFile(path + ".new", bytes);
    QCOMPARE(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
}

// Lets the events of what was done come in, and the watch settle.
void settle() {
    QTest::qWait(2 * ScheduleWatch::SettleMs);
}

} // namespace

class TestScheduleWatch : public QObject {
    Q_OBJECT

private slots:
    // What tells of a change of the schedule file, and what does not.
    void changesOfTheFile_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("expected");
        QTest::newRow("renamed into place") << "rename" << 1;
        QTest::newRow("rewritten in place") << "rewrite" << 1;
        QTest::newRow("removed") << "remove" << 1;
        QTest::newRow("another file of the folder") << "other" << 0;
        QTest::newRow("the state file beside it, replaced") << "state" << 0;
        QTest::newRow("read only") << "read" << 0;
    }

    void changesOfTheFile() {
        QFETCH(QString, change);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString file = dir.filePath("Recette0.txt");
        writeFile(file, Table);
        ScheduleWatch watch(file);
        QSignalSpy changed(&watch, &ScheduleWatch::changed);
        if (change == "rename")
            replaceFile(file, Table + ",\r\n");
        else if (change == "rewrite")
            writeFile(file, Table + ",\r\n");
        else if (change == "remove")
            QVERIFY(QFile::remove(file));
        else if (change == "other")
            writeFile(dir.filePath("notes.txt"), "a note\n");
        else if (change == "state")
            replaceFile(dir.filePath("programmateur.state"), "on\n");
        else if (change == "read") {
            QFile read(file);
            QVERIFY(read.open(QIODevice::ReadOnly));
            (void)read.readAll();
        }
        settle();
        QCOMPARE(changed.size(), expected);
    }

    // A file held open by its writer is not complete: it tells nothing while the writer truncated it and
    // writes slowly, and tells once, after the writer has closed it.
    void fileStillBeingWrittenTellsNothingUntilItsWriterCloses() {
        QTemporaryDir dir;
        const QString file = dir.filePath("Recette0.txt");
        writeFile(file, Table);
        ScheduleWatch watch(file);
        QSignalSpy changed(&watch, &ScheduleWatch::changed);
        const int writer = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        QVERIFY(writer >= 0);
        settle();
        QCOMPARE(changed.size(), 0);
        QCOMPARE(::write(writer, Table.constData(), 10), ssize_t(10));
        settle();
        QCOMPARE(changed.size(), 0);
        QCOMPARE(::write(writer, Table.constData() + 10, static_cast<size_t>(Table.size() - 10)),
                 ssize_t(Table.size() - 10));
        ::close(writer);
        QTRY_COMPARE(changed.size(), 1);
        settle();
        QCOMPARE(changed.size(), 1);
    }

    // Where the file's name is a symbolic link, the file it points to is followed, and so is the link
    // when it is pointed elsewhere.
    void linkAndTheFileItPointsTo() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("tables"));
        const QString first = dir.filePath("tables/first.txt"), second = dir.filePath("tables/second.txt");
        writeFile(first, Table);
        writeFile(second, Table);
        const QString link = dir.filePath("Recette0.txt");
        QVERIFY(QFile::link(first, link));
        ScheduleWatch watch(link);
        QSignalSpy changed(&watch, &ScheduleWatch::changed);

        replaceFile(first, Table + ",\r\n");
        QTRY_COMPARE(changed.size(), 1);
        writeFile(second, Table + ",\r\n");
        settle();
        QCOMPARE(changed.size(), 1);

        // The link pointed at the second file, replaced as a link is: renamed into place.
        QVERIFY(QFile::link(second, link + ".new"));
        QCOMPARE(::rename(QFile::encodeName(link + ".new").constData(), QFile::encodeName(link).constData()),
                 0);
        QTRY_COMPARE(changed.size(), 2);
        writeFile(second, Table);
        QTRY_COMPARE(changed.size(), 3);
        writeFile(first, Table);
        settle();
        QCOMPARE(changed.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestScheduleWatch)
#include "test_schedule_watch.moc"
