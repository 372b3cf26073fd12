#include "schedule/csv_text.h"
#include "schedule/schedule_file.h"
#include "tests/support/failure_of.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace programmateur;

namespace {

const QString OpenFailure = QStringLiteral("Unable to open file \"Recette0.txt\"");
const QString CreateFailure = QStringLiteral("Unable to create file \"Recette0.txt\"");
const QString WriteFailure = QStringLiteral("Stream write error");

std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string Repeated(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

const std::string HeaderLine =
    Bytes({0x44, 0xC3, 0xA9, 0x62, 0x75, 0x74, 0x2C, 0x46, 0x69, 0x6E, 0x0D, 0x0A});
const std::string EmptyRowLine = Bytes({0x2C, 0x0D, 0x0A});

std::string StartupFile() {
    return HeaderLine + Repeated(EmptyRowLine, 10);
}

std::string WorkedExampleFile() {
    return HeaderLine +
           Bytes({0x30, 0x38, 0x3A, 0x33, 0x30, 0x3A, 0x30, 0x30, 0x2C, 0x30, 0x39, 0x3A, 0x30, 0x30, 0x3A,
                  0x30, 0x30, 0x0D, 0x0A}) +
           Bytes({0x31, 0x32, 0x3A, 0x30, 0x30, 0x3A, 0x30, 0x30, 0x2C, 0x31, 0x32, 0x3A, 0x33, 0x30, 0x3A,
                  0x30, 0x30, 0x0D, 0x0A}) +
           Repeated(EmptyRowLine, 8);
}

TScheduleTable StartupTable() {
    TScheduleTable table;
    table.WriteHeaders();
    return table;
}

TScheduleTable WorkedExampleTable() {
    TScheduleTable table = StartupTable();
    table.SetCells(0, 1, "08:30:00");
    table.SetCells(1, 1, "09:00:00");
    table.SetCells(0, 2, "12:00:00");
    table.SetCells(1, 2, "12:30:00");
    return table;
}

// Each row of the table as its cells joined by '|'.
QByteArrayList Rows(const TScheduleTable &table) {
    QByteArrayList rows;
    for (int r = 0; r < table.RowCount(); ++r) {
        QByteArrayList cells;
        for (int c = 0; c < table.ColCount(); ++c)
            cells.append(QByteArray::fromStdString(table.Cells(c, r)));
        rows.append(cells.join('|'));
    }
    return rows;
}

bool SameTable(const TScheduleTable &a, const TScheduleTable &b) {
    if (a.ColCount() != b.ColCount() || a.RowCount() != b.RowCount())
        return false;
    for (int c = 0; c < a.ColCount(); ++c)
        for (int r = 0; r < a.RowCount(); ++r)
            if (a.Cells(c, r) != b.Cells(c, r))
                return false;
    return true;
}

TScheduleTable Loaded(std::string_view fileBytes, TScheduleTable table = StartupTable()) {
    ApplyScheduleText(table, fileBytes);
    return table;
}

QByteArray ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

void WriteFile(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

QStringList Entries(const QString &directory = QStringLiteral(".")) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Runs the operation in a child process, so that the limits and the user it sets stay there; returns
// its failure message as the child saw it.
QString FailureInChild(const std::function<void()> &operation) {
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        return QStringLiteral("fork failed");
    if (pid == 0) {
        ::close(channel[0]);
        const QByteArray message = FailureOf(operation).toUtf8();
        const bool sent = ::write(channel[1], message.constData(), message.size()) == message.size();
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray message;
    char buffer[256];
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, count);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(message)
                                                         : QStringLiteral("child ended abnormally");
}

// Root passes every permission check, so a test of a permission fault runs as the user nobody.
void BecomeNobodyIfRoot() {
    if (::geteuid() != 0)
        return;
    constexpr id_t Nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
        throw std::runtime_error("could not become nobody");
}

// A written text that starts like a byte order mark is read as one: it cannot come back unchanged.
bool ReadsBackAsWritten(const TScheduleTable &table) {
    return table.ColCount() >= 2 && DetectTextEncoding(ScheduleText(table)) == TextEncoding::Utf8;
}

QByteArray Utf16(const QByteArray &utf8, bool bigEndian) {
    QByteArray out;
    for (const QChar c : QString::fromUtf8(utf8)) {
        const char16_t unit = c.unicode();
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return out;
}

} // namespace

class TestScheduleFile : public QObject {
    Q_OBJECT

private slots:
    // Every test works in a fresh directory of its own, the program's working directory.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // The tests that drop root's privileges need another user to reach the files.
        QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
        oldDir_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_->path()));
    }

    void cleanup() {
        QDir::setCurrent(oldDir_);
        dir_.reset();
    }

    void startupAndWorkedExampleFilesAreExactBytes() {
        SaveToCSVFile(StartupTable());
        QCOMPARE(ReadFile(ScheduleFileName).size(), 42);
        QCOMPARE(ReadFile(ScheduleFileName), QByteArray::fromStdString(StartupFile()));

        SaveToCSVFile(WorkedExampleTable());
        QCOMPARE(ReadFile(ScheduleFileName).size(), 74);
        QCOMPARE(ReadFile(ScheduleFileName), QByteArray::fromStdString(WorkedExampleFile()));

        TScheduleTable table;
        table.SetColCount(3);
        LoadFromCSVFile(table);
        QCOMPARE(Rows(table), Rows(WorkedExampleTable()));
        QCOMPARE(Entries(), QStringList{ScheduleFileName});
    }

    void fieldsAreQuotedOnlyWhenNeeded_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("comma") << QByteArray("a,b") << QByteArray("\"a,b\"");
        QTest::newRow("double quote") << QByteArray("a\"b") << QByteArray("\"a\"\"b\"");
        QTest::newRow("leading blank") << QByteArray(" a") << QByteArray("\" a\"");
        QTest::newRow("control byte 01") << QByteArray("\x01") << QByteArray("\"\x01\"");
        QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArray("\"a\r\nb\"");
        QTest::newRow("time text") << QByteArray("08:30:00") << QByteArray("08:30:00");
        QTest::newRow("bytes from 7F up") << QByteArray("\x7F\xC3\xA9\xFF") << QByteArray("\x7F\xC3\xA9\xFF");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void fieldsAreQuotedOnlyWhenNeeded() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, field);
        TScheduleTable table;
        table.SetRowCount(1);
        table.SetCells(1, 0, text.toStdString());
        QCOMPARE(QByteArray::fromStdString(ScheduleText(table)), "," + field + "\r\n");
    }

    void emptyCellOfOneColumnIsTwoQuotes() {
        TScheduleTable table;
        table.SetColCount(1);
        table.SetRowCount(3);
        table.SetCells(0, 1, "a");
        QCOMPARE(QByteArray::fromStdString(ScheduleText(table)), QByteArray("\"\"\r\na\r\n\"\"\r\n"));
    }

    void linesSplitIntoFields_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArrayList>("rows");
        const QByteArrayList abcd{"a|b", "c|d"};
        QTest::newRow("CR LF") << QByteArray("a,b\r\nc,d\r\n") << abcd;
        QTest::newRow("LF") << QByteArray("a,b\nc,d\n") << abcd;
        QTest::newRow("CR") << QByteArray("a,b\rc,d\r") << abcd;
        QTest::newRow("LF then CR") << QByteArray("a,b\n\rc,d") << abcd;
        QTest::newRow("no final line end") << QByteArray("a,b\r\nc,d") << abcd;
        QTest::newRow("empty last field") << QByteArray("a,b\r\nc,\r\n") << QByteArrayList{"a|b", "c|"};
        QTest::newRow("trailing comma at the end") << QByteArray("a,b\r\nc,") << QByteArrayList{"a|b", "c|~"};
        QTest::newRow("lone comma at the end") << QByteArray("a,b\r\n,") << QByteArrayList{"a|b"};
        QTest::newRow("plain field keeps blanks") << QByteArray(" a , b ") << QByteArrayList{" a | b "};
        QTest::newRow("blanks around quoted fields")
            << QByteArray(" \"a\" , \"b\" ") << QByteArrayList{"a|b"};
        QTest::newRow("quote inside a plain field") << QByteArray("a\"b,c") << QByteArrayList{"a\"b|c"};
        QTest::newRow("doubled quotes") << QByteArray("\"a\"\"b\",c") << QByteArrayList{"a\"b|c"};
        QTest::newRow("quote not before a delimiter")
            << QByteArray("\"a\" b\",c") << QByteArrayList{"a\" b|c"};
        QTest::newRow("delimiters inside quotes")
            << QByteArray("\"a,\r\nb\",c") << QByteArrayList{"a,\r\nb|c"};
        QTest::newRow("quoted empty field") << QByteArray("a,\"\",c") << QByteArrayList{"a||c"};
        QTest::newRow("unclosed quote") << QByteArray("\"a,b\r\nc") << QByteArrayList{"a,b\r\nc"};
        QTest::newRow("empty lines before the header")
            << QByteArray("\r\n\n\"\"\r\nh,i\r\n\r\na,b") << QByteArrayList{"h|i", "a|b"};
        QTest::newRow("line of blanks") << QByteArray("h,i\r\n  \r\n") << QByteArrayList{"h|i", "  |~"};
        QTest::newRow("three fields") << QByteArray("a,b,c\r\nd,e") << QByteArrayList{"a|b|c", "d|e|"};
        QTest::newRow("one field") << QByteArray("h,i\r\na") << QByteArrayList{"h|i", "a|~"};
        QTest::newRow("one field everywhere") << QByteArray("a\r\nb") << QByteArrayList{"a", "b"};
        QTest::newRow("empty") << QByteArray() << QByteArrayList{};
        QTest::newRow("empty lines only") << QByteArray("\r\n\"\"\n\r") << QByteArrayList{};
        QTest::newRow("UTF-8 byte order mark only") << QByteArray("\xEF\xBB\xBF") << QByteArrayList{};
        QTest::newRow("UTF-16 unpaired surrogate")
            << QByteArray::fromHex("FFFE 6100 00D8 2C00 6200") << QByteArrayList{"a\xEF\xBF\xBD|b"};
    }

    // Loaded over a table whose every cell holds "~", so that a kept cell shows.
    void linesSplitIntoFields() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArrayList, rows);
        TScheduleTable table;
        for (int c = 0; c < table.ColCount(); ++c)
            for (int r = 0; r < table.RowCount(); ++r)
                table.SetCells(c, r, "~");
        ApplyScheduleText(table, std::string_view(input.constData(), input.size()));
        QCOMPARE(Rows(table), rows);
        QCOMPARE(table.FixedRows(), rows.isEmpty() ? 0 : 1);
    }

    void encodingsGiveTheSameTable_data() {
        QTest::addColumn<QByteArray>("input");
        const QByteArray utf8("D\xC3\xA9"
                              "but,Fin\r\n08:30:00,\"a,\xF0\x9F\x98\x80\r\nb\"\r\n");
        const QByteArray le = Utf16(utf8, false);
        const QByteArray be = Utf16(utf8, true);
        QTest::newRow("UTF-8") << utf8;
        QTest::newRow("UTF-8 with byte order mark") << "\xEF\xBB\xBF" + utf8;
        QTest::newRow("UTF-16 LE with byte order mark") << "\xFF\xFE" + le;
        QTest::newRow("UTF-16 BE with byte order mark") << "\xFE\xFF" + be;
        QTest::newRow("UTF-16 LE by its 00 byte") << le;
        QTest::newRow("UTF-16 BE by its 00 byte") << be;
        QTest::newRow("UTF-16 with an odd last byte") << "\xFF\xFE" + le + "A";
    }

    void encodingsGiveTheSameTable() {
        QFETCH(QByteArray, input);
        const TScheduleTable table = Loaded(std::string_view(input.constData(), input.size()));
        QCOMPARE(Rows(table), (QByteArrayList{"D\xC3\xA9"
                                              "but|Fin",
                                              "08:30:00|a,\xF0\x9F\x98\x80\r\nb"}));
    }

    void loadResizesTheTable_data() {
        QTest::addColumn<int>("dataLines");
        QTest::newRow("15 data lines") << 15;
        QTest::newRow("3 data lines") << 3;
        QTest::newRow("header only") << 0;
    }

    void loadResizesTheTable() {
        QFETCH(int, dataLines);
        std::string file = "H0,H1\r\n";
        for (int line = 1; line <= dataLines; ++line)
            file += "s" + std::to_string(line) + ",e" + std::to_string(line) + "\r\n";
        WriteFile(ScheduleFileName, file);

        TScheduleTable table = StartupTable();
        LoadFromCSVFile(table);
        QCOMPARE(table.RowCount(), dataLines + 1);
        QCOMPARE(table.ColCount(), 2);
        QCOMPARE(table.Cells(0, 0), std::string("H0"));
        QCOMPARE(table.Cells(1, dataLines), dataLines ? "e" + std::to_string(dataLines) : std::string("H1"));
        QVERIFY_THROWS_EXCEPTION(EGridException, table.Cells(0, dataLines + 1));
    }

    void emptyFileEmptiesTheTableAndSavesAsNoBytes() {
        WriteFile(ScheduleFileName, "");
        TScheduleTable table = StartupTable();
        for (int load = 0; load < 2; ++load) {
            LoadFromCSVFile(table);
            QCOMPARE(table.ColCount(), 0);
            QCOMPARE(table.RowCount(), 0);
            QCOMPARE(table.FixedRows(), 0);
        }
        WriteFile(ScheduleFileName, WorkedExampleFile());
        SaveToCSVFile(table);
        QCOMPARE(ReadFile(ScheduleFileName), QByteArray());
        QCOMPARE(Entries(), QStringList{ScheduleFileName});
    }

    void randomTablesReadBackIdentical() {
        std::mt19937 random(20240603);
        const std::string special = ",\" \r\n\t\x01\x1F\x7F\x80\xC3\xA9\xFF";
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        int checked = 0;
        for (int round = 0; round < 3000; ++round) {
            TScheduleTable table;
            table.SetColCount(pick(2, 4));
            table.SetRowCount(pick(1, 6));
            for (int c = 0; c < table.ColCount(); ++c) {
                for (int r = 0; r < table.RowCount(); ++r) {
                    std::string cell(pick(0, 6), 'x');
                    for (char &byte : cell)
                        byte = pick(0, 1) ? special[pick(0, special.size() - 1)]
                                          : static_cast<char>(pick(1, 255));
                    table.SetCells(c, r, cell);
                }
            }
            if (!ReadsBackAsWritten(table))
                continue;
            ++checked;
            const std::string text = ScheduleText(table);
            TScheduleTable loaded;
            loaded.SetColCount(5);
            loaded.SetRowCount(9);
            loaded.SetCells(4, 8, "old");
            ApplyScheduleText(loaded, text);
            QVERIFY2(SameTable(loaded, table), QByteArray::fromStdString(text).toHex(' ').constData());
        }
        QVERIFY(checked > 2900);
    }

    // Any bytes give a table without failing, and that table is saved and read back unchanged.
    void randomBytesAlwaysLoad() {
        std::mt19937 random(20240604);
        const std::string special = std::string("\0\xFF\xFE\xEF\xBB\xBF\xD8\xDC,\" \r\na", 14);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        for (int round = 0; round < 5000; ++round) {
            std::string bytes(pick(0, 40), 'x');
            for (char &byte : bytes)
                byte = pick(0, 2) ? special[pick(0, special.size() - 1)] : static_cast<char>(pick(0, 255));
            TScheduleTable table = StartupTable();
            QCOMPARE(FailureOf([&] { ApplyScheduleText(table, bytes); }), NoFailure);
            QCOMPARE(table.ColCount() == 0, table.RowCount() == 0);
            if (ReadsBackAsWritten(table))
                QVERIFY2(SameTable(Loaded(ScheduleText(table)), table),
                         QByteArray::fromStdString(bytes).toHex(' ').constData());
        }
    }

    void saveKeepsPermissionsAndLinks() {
        const mode_t oldMask = ::umask(027);
        SaveToCSVFile(StartupTable());
        struct stat status {};
        QCOMPARE(::stat(ScheduleFileName, &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0640));

        // The creation mask would take the others' read bit away: the old file's bits are kept as they are.
        QCOMPARE(::chmod(ScheduleFileName, 0604), 0);
        SaveToCSVFile(WorkedExampleTable());
        ::umask(oldMask);
        QCOMPARE(::stat(ScheduleFileName, &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0604));

        // A link named like the file stays a link; the file it points to is replaced.
        QVERIFY(QDir().mkdir("real"));
        WriteFile("real/schedule.txt", "old");
        QCOMPARE(::unlink(ScheduleFileName), 0);
        QCOMPARE(::symlink("real/schedule.txt", ScheduleFileName), 0);
        SaveToCSVFile(StartupTable());
        QVERIFY(QFileInfo(ScheduleFileName).isSymLink());
        QCOMPARE(ReadFile("real/schedule.txt"), QByteArray::fromStdString(StartupFile()));
        QCOMPARE(Entries("real"), QStringList{"schedule.txt"});
    }

    void missingFileLeavesTheTable() {
        TScheduleTable table = WorkedExampleTable();
        QCOMPARE(FailureOf([&] { LoadFromCSVFile(table); }), OpenFailure);
        QCOMPARE(Rows(table), Rows(WorkedExampleTable()));
        QCOMPARE(Entries(), QStringList{});
    }

    void failedSaveKeepsTheOldFile_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("failure");
        QTest::newRow("read-only file") << "read-only file" << CreateFailure;
        QTest::newRow("unwritable directory") << "unwritable directory" << CreateFailure;
        QTest::newRow("short write") << "short write" << WriteFailure;
        QTest::newRow("directory in its place") << "directory in its place" << CreateFailure;
    }

    void failedSaveKeepsTheOldFile() {
        QFETCH(QString, fault);
        QFETCH(QString, failure);
        const std::string dir = "schedules";
        QVERIFY(QDir().mkdir(QString::fromStdString(dir)));
        const std::string path = dir + "/" + ScheduleFileName;
        if (fault == "directory in its place")
            QVERIFY(QDir().mkdir(QString::fromStdString(path)));
        else
            WriteFile(path, WorkedExampleFile());
        QCOMPARE(::chmod(path.c_str(), fault == "read-only file" ? 0444 : 0666), 0);
        QCOMPARE(::chmod(dir.c_str(), fault == "unwritable directory" ? 0555 : 0777), 0);

        const QString raised = FailureInChild([&] {
            if (::chdir(dir.c_str()) != 0)
                throw std::runtime_error("no directory");
            if (fault == "unwritable directory")
                BecomeNobodyIfRoot();
            if (fault == "short write") {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{16, 16};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            SaveToCSVFile(StartupTable());
        });
        QCOMPARE(::chmod(dir.c_str(), 0755), 0);

        QCOMPARE(raised, failure);
        if (fault != "directory in its place")
            QCOMPARE(ReadFile(path), QByteArray::fromStdString(WorkedExampleFile()));
        QCOMPARE(Entries(QString::fromStdString(dir)), QStringList{ScheduleFileName});
    }

    void locksOfAnotherProcessAreRespected_data() {
        QTest::addColumn<bool>("save");
        QTest::addColumn<int>("lock");
        QTest::addColumn<QString>("failure");
        QTest::newRow("load while another reads") << false << LOCK_SH << NoFailure;
        QTest::newRow("load while another writes") << false << LOCK_EX << OpenFailure;
        QTest::newRow("save while another reads") << true << LOCK_SH << CreateFailure;
        QTest::newRow("save while another writes") << true << LOCK_EX << CreateFailure;
    }

    void locksOfAnotherProcessAreRespected() {
        QFETCH(bool, save);
        QFETCH(int, lock);
        QFETCH(QString, failure);
        WriteFile(ScheduleFileName, WorkedExampleFile());
        const int holder = ::open(ScheduleFileName, O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, lock), 0);

        const QString raised = FailureInChild([&] {
            TScheduleTable table;
            if (save) {
                SaveToCSVFile(table);
                return;
            }
            LoadFromCSVFile(table);
            if (Rows(table) != Rows(WorkedExampleTable()))
                throw std::runtime_error("loaded a different table");
        });
        ::close(holder);

        QCOMPARE(raised, failure);
        QCOMPARE(ReadFile(ScheduleFileName), QByteArray::fromStdString(WorkedExampleFile()));
        QCOMPARE(Entries(), QStringList{ScheduleFileName});
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString oldDir_;
};

QTEST_APPLESS_MAIN(TestScheduleFile)
#include "test_schedule_file.moc"
