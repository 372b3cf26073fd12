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

    // Several files of a folder, some not there yet: each change tells the paths of the files it changed,
    // in the order they were given, those changed together in one signal.
    void severalFiles_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expected"); // names, one signal
        const QStringList none;
        QTest::newRow("a file not there yet, written") << "create" << QStringList{"Recette1.txt"};
        QTest::newRow("a file not there yet, renamed into place")
            << "create-rename" << QStringList{"Recette1.txt"};
        QTest::newRow("a file removed") << "remove" << QStringList{"Vacances.txt"};
        QTest::newRow("two files at once, in the order given")
            << "both" << QStringList{"Recette0.txt", "Vacances.txt"};
        QTest::newRow("a file not watched, beside them") << "other" << none;
    }

    void severalFiles() {
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString first = dir.filePath("Recette0.txt"), second = dir.filePath("Recette1.txt"),
                      holidays = dir.filePath("Vacances.txt");
        writeFile(first, Table);
        writeFile(holidays, "2026-12-24,2027-01-02\n");
        ScheduleWatch watch({first, second, holidays});
        QSignalSpy changed(&watch, &ScheduleWatch::changed);
        if (change == "create")
            writeFile(second, Table);
        else if (change == "create-rename")
            replaceFile(second, Table);
        else if (change == "remove")
            QVERIFY(QFile::remove(holidays));
        else if (change == "both") {
            writeFile(holidays, "2026-12-24,2027-01-02,off\n");
            replaceFile(first, Table + ",\r\n");
        } else if (change == "other")
            writeFile(dir.filePath("Recette8.txt"), Table);
        settle();
        if (expected.isEmpty()) {
            QCOMPARE(changed.size(), 0);
            return;
        }
        QStringList paths;
        for (const QString &name : expected)
            paths << QFileInfo(dir.filePath(name)).absoluteFilePath();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toStringList(), paths);
    }

    // A file held open by a slow writer holds up no other file's change: that one is told alone, and the
    // file being written once its writer has closed it.
    void fileBeingWrittenHoldsUpNoOther() {
        QTemporaryDir dir;
        const QString first = dir.filePath("Recette0.txt"), second = dir.filePath("Recette1.txt");
        writeFile(first, Table);
        ScheduleWatch watch({first, second});
        QSignalSpy changed(&watch, &ScheduleWatch::changed);
        const int writer =
            ::open(QFile::encodeName(second).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(writer >= 0);
        QCOMPARE(::write(writer, Table.constData(), 10), ssize_t(10));
        replaceFile(first, Table + ",\r\n");
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toStringList(), QStringList{QFileInfo(first).absoluteFilePath()});
        QCOMPARE(::write(writer, Table.constData() + 10, static_cast<size_t>(Table.size() - 10)),
                 ssize_t(Table.size() - 10));
        settle();
        QCOMPARE(changed.size(), 1);
        ::close(writer);
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).toStringList(), QStringList{QFileInfo(second).absoluteFilePath()});
    }
};

QTEST_GUILESS_MAIN(TestScheduleWatch)
#include "test_schedule_watch.moc"
