/*
 * Checks how schedule and holiday files are saved to and loaded from a real Windows disk: exact
 * bytes, file sharing, attributes, leftover temporary files and names that are no ordinary file.
 * The tests put a file in one temporary folder, often hold it open through a second handle or
 * change its attributes, then call the save or load and compare the failure text and what is left
 * on disk. The folder is shared by the whole run, and only the schedule file is cleared before
 * each test.
 */
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "tests/support/failure_of.h"
#include "tests/support/schedule_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <optional>
#include <vector>

#include <windows.h>

using namespace programmateur;

namespace {

std::wstring widePath(const QString &path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// A handle of another user of the file, opened with the access and sharing given, closed at the end of
// the scope.
class HeldFile {
public:
    // OPEN_EXISTING never creates the file, so it must be written first. A refused open leaves
    // INVALID_HANDLE_VALUE, hence tests check held() before relying on the handle.
    HeldFile(const QString &path, DWORD access, DWORD sharing)
        : handle_(CreateFileW(widePath(path).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (held())
            CloseHandle(handle_);
    }
    // A copy would close the same handle twice.
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// The marker text keeps a file that can't be opened distinct from an empty one, so a comparison
// fails visibly.
QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// WriteOnly truncates what was there; the file is closed on return, so no handle from here
// disturbs the sharing tests.
bool write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The table of the worked example, as a load gives it.
ScheduleTable example() {
    ScheduleTable table;
    applyScheduleText(table, ScheduleFile.toStdString());
    return table;
}

// Differs from example() in two cells that stand side by side on one line: the first index is the
// field in the line, the second the line. A saved edit therefore shows as "20:00:00,20:30:00" at a
// line's end.
ScheduleTable edited() {
    ScheduleTable table = example();
    table.setCell(0, 3, "20:00:00");
    table.setCell(1, 3, "20:30:00");
    return table;
}

} // namespace

class TestScheduleFileWin : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so every one starts with no
    // file at path_.
    void init() {
        QVERIFY(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("Recette0.txt"));
        name_ = QDir::toNativeSeparators(path_).toStdString();
        QFile::remove(path_);
    }

    void saveAndLoadKeepEveryByte() {
        // Cells of any bytes, quoted fields and CR LF line ends come back exactly.
        ScheduleTable table = example();
        // The comma and the quotes force a quoted field with inner quotes doubled; the bytes C3 A9
        // are one UTF-8 letter and must pass untouched.
        table.setCell(0, 4, "\xC3\xA9t\xC3\xA9, \"midi\"");
        saveScheduleFile(table, name_);
        const QByteArray saved = contents(path_);
        QVERIFY(saved.startsWith(ScheduleHeader));
        QVERIFY(saved.contains("\"\xC3\xA9t\xC3\xA9, \"\"midi\"\"\",\r\n"));

        // Starts at another size than the file's, so the load has to resize the table.
        ScheduleTable loaded(2, 2);
        loadScheduleFile(loaded, name_);
        QCOMPARE(loaded.rowCount(), table.rowCount());
        QCOMPARE(QByteArray::fromStdString(loaded.cell(0, 4)), QByteArray("\xC3\xA9t\xC3\xA9, \"midi\""));
        // Saving the loaded table again compares every cell at once, not just the one checked
        // above.
        saveScheduleFile(loaded, name_);
        QCOMPARE(contents(path_), saved);
        // No temporary file may remain beside the saved one.
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), QStringList{"Recette0.txt"});
    }

    void readersMayShareTheLoadWritersMayNot_data() {
        // The columns are uint because QFETCH needs the exact type of the column, and DWORD is a
        // different type; hence the casts in the rows.
        QTest::addColumn<uint>("access");
        QTest::addColumn<uint>("sharing");
        QTest::addColumn<bool>("loads");
        QTest::newRow("a reader that shares reading") << uint(GENERIC_READ) << uint(FILE_SHARE_READ) << true;
        QTest::newRow("a reader that shares nothing") << uint(GENERIC_READ) << 0u << false;
        // This writer permits both reading and writing, so the refusal can only come from the
        // load, which does not share writing.
        QTest::newRow("a writer that shares reading")
            << uint(GENERIC_WRITE) << uint(FILE_SHARE_READ | FILE_SHARE_WRITE) << false;
    }

    void readersMayShareTheLoadWritersMayNot() {
        QFETCH(uint, access);
        QFETCH(uint, sharing);
        QFETCH(bool, loads);
        QVERIFY(write(path_, ScheduleFile));
        const HeldFile other(path_, access, sharing);
        QVERIFY(other.held());
        // The two rows are a witness: a load that succeeds makes them 11, one that fails must
        // leave them at 2.
        ScheduleTable table(2, 2);
        const QString failure = failureOf([&] { loadScheduleFile(table, name_); });
        if (loads) {
            QCOMPARE(failure, NoFailure);
            QCOMPARE(table.rowCount(), 11);
        } else {
            QCOMPARE(failure, QString("Unable to open file \"" + QString::fromStdString(name_) + "\""));
            QCOMPARE(table.rowCount(), 2);
        }
    }

    void aSaveSharesTheFileWithNobody_data() {
        QTest::addColumn<uint>("access");
        QTest::addColumn<uint>("sharing");
        QTest::newRow("a reader") << uint(GENERIC_READ) << uint(FILE_SHARE_READ | FILE_SHARE_WRITE);
        QTest::newRow("a writer") << uint(GENERIC_WRITE) << uint(FILE_SHARE_READ | FILE_SHARE_WRITE);
        // Sharing deletion would let the file be renamed or replaced under the open handle, yet
        // the save must still be refused.
        QTest::newRow("a reader that lets it go")
            << uint(GENERIC_READ) << uint(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    }

    void aSaveSharesTheFileWithNobody() {
        QFETCH(uint, access);
        QFETCH(uint, sharing);
        QVERIFY(write(path_, ScheduleFile));
        {
            const HeldFile other(path_, access, sharing);
            QVERIFY(other.held());
            QCOMPARE(failureOf([&] { saveScheduleFile(edited(), name_); }),
                     QString("Unable to create file \"" + QString::fromStdString(name_) + "\""));
        }
        // A refused save leaves the old bytes whole and no temporary file.
        QCOMPARE(contents(path_), ScheduleFile);
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), QStringList{"Recette0.txt"});
        // Once the other user has let go, the save goes through.
        saveScheduleFile(edited(), name_);
        QVERIFY(contents(path_).contains("20:00:00,20:30:00\r\n"));
    }

    void aReadOnlyFileIsNotReplaced() {
        QVERIFY(write(path_, ScheduleFile));
        const std::wstring wide = widePath(path_);
        QVERIFY(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
        const QString failure = failureOf([&] { saveScheduleFile(edited(), name_); });
        // Reset before any check, since a failing QCOMPARE returns at once and Windows won't
        // delete a read-only file, which would block the removal in init().
        SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
        QCOMPARE(failure, QString("Unable to create file \"" + QString::fromStdString(name_) + "\""));
        QCOMPARE(contents(path_), ScheduleFile);
    }

    void aReplacedFileKeepsItsAttributes() {
        QVERIFY(write(path_, ScheduleFile));
        const std::wstring wide = widePath(path_);
        // A newly created file would not be hidden, so the attribute has to be carried over to the
        // replacement.
        QVERIFY(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));
        saveScheduleFile(edited(), name_);
        QVERIFY(contents(path_).contains("20:00:00,20:30:00\r\n"));
        QVERIFY(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    }

    void deadSavesLeftoversGoOthersStay() {
        QVERIFY(write(path_, ScheduleFile));
        // No process has this number: process numbers of Windows are far smaller.
        const QString dead = path_ + QStringLiteral(".4000000000-0.tmp");
        // Same pattern with the number of this running process, for example
        // "Recette0.txt.1234-0.tmp" for process 1234. The save must keep it and still succeed
        // beside it.
        const QString live = path_ + QStringLiteral(".%1-0.tmp").arg(GetCurrentProcessId());
        // A dead process's number too, but for another schedule, so it must stay. This file and
        // the live one remain in the folder afterwards, so tests that list the folder have to run
        // earlier.
        const QString other = dir_.filePath(QStringLiteral("Recette1.txt.4000000000-0.tmp"));
        for (const QString &path : {dead, live, other})
            QVERIFY(write(path, "partial"));
        saveScheduleFile(edited(), name_);
        QVERIFY(!QFile::exists(dead));
        QVERIFY(QFile::exists(live));
        QVERIFY(QFile::exists(other));
    }

    void aDeviceIsNeitherReadNorWritten_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("NUL") << "NUL";
        QTest::newRow("COM1") << "COM1";
        // Unescaped, this is \\.\NUL. Windows accepts writes to NUL and discards them, so a save
        // there would seem to work while keeping nothing.
        QTest::newRow("device path") << "\\\\.\\NUL";
        QTest::newRow("a folder") << ".";
    }

    void aDeviceIsNeitherReadNorWritten() {
        QFETCH(QString, name);
        const std::string fileName = name.toStdString();
        ScheduleTable table(2, 2);
        QCOMPARE(failureOf([&] { loadScheduleFile(table, fileName); }),
                 QString("Unable to open file \"" + name + "\""));
        QCOMPARE(failureOf([&] { saveScheduleFile(example(), fileName); }),
                 QString("Unable to create file \"" + name + "\""));
    }

    // A missing schedule is a failure with the same text as a locked one, unlike a missing holiday
    // file.
    void aMissingFileFailsToLoad() {
        ScheduleTable table(2, 2);
        QCOMPARE(failureOf([&] { loadScheduleFile(table, name_); }),
                 QString("Unable to open file \"" + QString::fromStdString(name_) + "\""));
    }

    // The holiday file beside it: saved and loaded the same way; nothing at the path is no holidays, while
    // a file that a writer holds, or a folder in its place, fails the load.
    void holidayFileIsToldMissingFromUnreadable() {
        const QString path = dir_.filePath(QStringLiteral("Vacances.txt"));
        const std::string name = QDir::toNativeSeparators(path).toStdString();
        const QString openFailure = "Unable to open file \"" + QString::fromStdString(name) + "\"";
        // init() clears only the schedule file, so this one is removed here.
        QFile::remove(path);
        QVERIFY(!loadHolidayFile(name));

        const std::chrono::sys_days day{std::chrono::year(2026) / 8 / 1};
        // The end is the last day itself: 1 August plus 30 days is 31 August, as the saved line
        // shows.
        const std::vector<HolidayPeriod> periods{{day, day + std::chrono::days(30), HolidayRule::off()}};
        saveHolidayFile(periods, name);
        QCOMPARE(contents(path), QByteArray("2026-08-01,2026-08-31,off\r\n"));
        const std::optional<HolidayFile> loaded = loadHolidayFile(name);
        QVERIFY(loaded);
        QVERIFY(loaded->periods == periods);
        {
            const HeldFile writer(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
            QVERIFY(writer.held());
            QCOMPARE(failureOf([&] { loadHolidayFile(name); }), openFailure);
        }
        // The writer above did not share deletion, so its scope has to end before this removal can
        // succeed.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("Vacances.txt")));
        QCOMPARE(failureOf([&] { loadHolidayFile(name); }), openFailure);
        QVERIFY(QDir(dir_.path()).rmdir(QStringLiteral("Vacances.txt")));
    }

private:
    QTemporaryDir dir_;
    QString path_;
    // The same path as path_, in native form, as the save and load take it and as their failure
    // texts repeat it.
    std::string name_;
};

// Runs with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(TestScheduleFileWin)
#include "test_schedule_file_win.moc"
