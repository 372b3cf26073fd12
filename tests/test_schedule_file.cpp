#include "schedule/csv_text.h"
#include "schedule/file_system.h"
#include "schedule/schedule_file.h"
#include "tests/support/failure_of.h"

#include "tests/support/failing_allocation.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <random>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace programmateur;

namespace {

// A count or an index that is never negative here, as the standard containers take it.
std::size_t asSize(qsizetype n) {
    return static_cast<std::size_t>(n);
}

const QString OpenFailure = QStringLiteral("Unable to open file \"Recette0.txt\"");
const QString CreateFailure = QStringLiteral("Unable to create file \"Recette0.txt\"");
const QString WriteFailure = QStringLiteral("Stream write error");
const QString HolidayOpenFailure = QStringLiteral("Unable to open file \"Vacances.txt\"");
const QString HolidayCreateFailure = QStringLiteral("Unable to create file \"Vacances.txt\"");

std::chrono::sys_days date(int y, unsigned m, unsigned d) {
    return std::chrono::sys_days(
        std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)));
}

// Three periods, one of each kind of rule, and their file.
const std::vector<HolidayPeriod> Holidays{
    {date(2026, 12, 24), date(2027, 1, 2), HolidayRule()},
    {date(2026, 8, 1), date(2026, 8, 31), HolidayRule::off()},
    {date(2026, 7, 14), date(2026, 7, 14), HolidayRule::actsAs(6)},
};
const QByteArray HolidaysFile =
    "2026-12-24,2027-01-02\r\n2026-08-01,2026-08-31,off\r\n2026-07-14,2026-07-14,6\r\n";

// The file of the table as start-up leaves it: the headers, then ten rows of two empty cells; 42 bytes.
std::string startupFile() {
    return "D\xC3\xA9"
           "but,Fin\r\n"
           ",\r\n,\r\n,\r\n,\r\n,\r\n,\r\n,\r\n,\r\n,\r\n,\r\n";
}

// Two periods in rows 1 and 2, rows 3 to 10 empty; 74 bytes.
std::string workedExampleFile() {
    return "D\xC3\xA9"
           "but,Fin\r\n"
           "08:30:00,09:00:00\r\n"
           "12:00:00,12:30:00\r\n"
           ",\r\n,\r\n,\r\n,\r\n,\r\n,\r\n,\r\n,\r\n";
}

ScheduleTable startupTable() {
    ScheduleTable table;
    table.writeHeaders();
    return table;
}

ScheduleTable workedExampleTable() {
    ScheduleTable table = startupTable();
    table.setCell(0, 1, "08:30:00");
    table.setCell(1, 1, "09:00:00");
    table.setCell(0, 2, "12:00:00");
    table.setCell(1, 2, "12:30:00");
    return table;
}

// Each row of the table as its cells joined by '|'.
QByteArrayList rowsOf(const ScheduleTable &table) {
    QByteArrayList rows;
    for (int r = 0; r < table.rowCount(); ++r) {
        QByteArrayList cells;
        for (int c = 0; c < table.columnCount(); ++c)
            cells.append(QByteArray::fromStdString(table.cell(c, r)));
        rows.append(cells.join('|'));
    }
    return rows;
}

bool sameTable(const ScheduleTable &a, const ScheduleTable &b) {
    if (a.columnCount() != b.columnCount() || a.rowCount() != b.rowCount())
        return false;
    for (int c = 0; c < a.columnCount(); ++c)
        for (int r = 0; r < a.rowCount(); ++r)
            if (a.cell(c, r) != b.cell(c, r))
                return false;
    return true;
}

ScheduleTable loaded(std::string_view fileBytes, ScheduleTable table = startupTable()) {
    applyScheduleText(table, fileBytes);
    return table;
}

QByteArray readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

void writeFile(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

QStringList entries(const QString &directory = QStringLiteral(".")) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Runs the operation in a child process, so that the limits and the user it sets stay there; returns
// its failure message as the child saw it. A child that has not ended within the deadline is killed.
QString failureInChild(const std::function<void()> &operation, int deadlineMs = 10000) {
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        return QStringLiteral("fork failed");
    if (pid == 0) {
        ::close(channel[0]);
        const QByteArray message = failureOf(operation).toUtf8();
        const bool sent = ::write(channel[1], message.constData(), asSize(message.size())) == message.size();
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray message;
    bool timedOut = false;
    const QDeadlineTimer deadline(deadlineMs);
    for (;;) {
        pollfd ready{channel[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(deadline.remainingTime()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[256];
        const ssize_t count = polled < 0 ? -1 : ::read(channel[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        message.append(buffer, count);
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (timedOut)
        return QStringLiteral("child timed out");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(message)
                                                         : QStringLiteral("child ended abnormally");
}

// Bounds the memory the process may map to what it maps now plus extra, so that a load that grows without
// end fails with std::bad_alloc instead of exhausting the machine. AddressSanitizer reserves its shadow
// memory up front and cannot run under such a bound: there the bound is left out.
void limitAddressSpace(rlim_t extra) {
#if !defined(__SANITIZE_ADDRESS__) && !(defined(__has_feature) && __has_feature(address_sanitizer))
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    const rlim_t bound = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
    const rlimit limit{bound, bound};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
        throw std::runtime_error("could not bound the address space");
#else
    (void)extra;
#endif
}

// Throws with what when the condition does not hold: for the checks a child process makes.
void expect(bool condition, const std::string &what) {
    if (!condition)
        throw std::runtime_error(what);
}

// The id of a process that has ended and been reaped.
pid_t deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// Hides /proc from this process behind an empty file system in a mount namespace of its own; false
// where no such namespace can be made.
bool hideProc() {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without privileges, in a user namespace that maps this process's own user and group.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && ::access("/proc/self", F_OK) != 0;
}

// Whether the file system of the working directory makes unnamed files.
bool unnamedFilesWork() {
    const int fd = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A table of the headers and the given number of periods.
ScheduleTable tableOfPeriods(int periods) {
    ScheduleTable table(2, periods + 1);
    table.writeHeaders();
    for (int row = 1; row <= periods; ++row) {
        table.setCell(0, row, "08:30:00");
        table.setCell(1, row, "09:00:00");
    }
    return table;
}

// Counts what the table tells its listeners.
class ChangeCounter : public ScheduleTable::Listener {
public:
    void cellChanged(int, int, std::string_view) noexcept override { ++cellChanges; }
    void tableAboutToBeReset() noexcept override { ++resets; }
    void tableReset() noexcept override { ++resets; }
    int cellChanges = 0;
    int resets = 0;
};

// The rules of a load applied line by line to plain columns that hold every cell: each line's fields
// written to their cells, the columns widened and the rows added as the lines need them, then the size
// set to the lines.
std::vector<std::vector<std::string>> loadedColumns(std::vector<std::vector<std::string>> columns,
                                                    std::size_t rows, std::string_view fileBytes) {
    std::string converted;
    CsvReader reader(decodeText(fileBytes, converted));
    std::vector<std::string> fields;
    std::size_t width = 0;
    std::size_t lines = 0;
    std::size_t widest = 0;
    while (reader.readLine(fields, width)) {
        if (width == 1 && fields.empty())
            continue;
        if (width > columns.size())
            columns.resize(width, std::vector<std::string>(rows));
        if (lines >= rows) {
            rows = lines + 1;
            for (auto &column : columns)
                column.resize(rows);
        }
        for (std::size_t col = 0; col < width; ++col) {
            const std::string field = col < fields.size() ? fields[col] : std::string();
            columns[col][lines] = field.substr(0, field.find('\0'));
        }
        ++lines;
        widest = std::max(widest, width);
    }
    columns.resize(widest);
    for (auto &column : columns)
        column.resize(lines);
    return columns;
}

// Root passes every permission check, so a test of a permission fault runs as the user nobody.
void becomeNobodyIfRoot() {
    if (::geteuid() != 0)
        return;
    constexpr id_t Nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
        throw std::runtime_error("could not become nobody");
}

// A three-column table whose third column is an unused days column, which the file leaves out.
bool hasUnusedDaysColumn(const ScheduleTable &table) {
    if (table.columnCount() != 3 || (!table.cell(2, 0).empty() && table.cell(2, 0) != "Jours"))
        return false;
    for (int r = 1; r < table.rowCount(); ++r)
        if (!table.cell(2, r).empty())
            return false;
    return true;
}

// A written text that starts like a byte order mark is read as one: it cannot come back unchanged; nor can
// a one-column table's empty cells, nor a days column left out.
bool readsBackAsWritten(const ScheduleTable &table) {
    return table.columnCount() >= 2 && !hasUnusedDaysColumn(table) &&
           detectTextEncoding(scheduleText(table)) == TextEncoding::Utf8;
}

QByteArray utf16(const QByteArray &utf8, bool bigEndian) {
    QByteArray out;
    const QString text = QString::fromUtf8(utf8);
    for (const QChar c : text) {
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
    // A read may be bounded: a file longer than the bound gives its first bytes, and no more is read (the
    // state file is read so, whatever its size).
    void boundedReadTakesTheFirstBytes() {
        QTemporaryDir dir;
        const std::string path = dir.filePath("big").toStdString();
        const std::string bytes = "off\n" + std::string(1 << 20, 'x');
        writeFile(path, bytes);
        QCOMPARE(readRegularFile(path, 257), bytes.substr(0, 257));
        QCOMPARE(readRegularFile(path, 0), std::string());
        QCOMPARE(readRegularFile(path), bytes);
        QCOMPARE(readRegularFile(path, bytes.size() + 10), bytes);
    }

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
        saveScheduleFile(startupTable());
        QCOMPARE(readFile(ScheduleFileName).size(), 42);
        QCOMPARE(readFile(ScheduleFileName), QByteArray::fromStdString(startupFile()));

        saveScheduleFile(workedExampleTable());
        QCOMPARE(readFile(ScheduleFileName).size(), 74);
        QCOMPARE(readFile(ScheduleFileName), QByteArray::fromStdString(workedExampleFile()));

        ScheduleTable table;
        table.setColumnCount(3);
        loadScheduleFile(table);
        QCOMPARE(rowsOf(table), rowsOf(workedExampleTable()));
        QCOMPARE(entries(), QStringList{ScheduleFileName});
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
        ScheduleTable table;
        table.setRowCount(1);
        table.setCell(1, 0, text.toStdString());
        QCOMPARE(QByteArray::fromStdString(scheduleText(table)), "," + field + "\r\n");
    }

    // A file is loaded, its table changed as the window changes it, and saved: the days column is written
    // only when some data row has days, so that a two-column file stays byte for byte as it was.
    void daysColumnIsWrittenOnlyWithDays_data() {
        QTest::addColumn<QByteArray>("file");
        // The column count set after the load, and the days header then written; 0 and a null text leave
        // them as the load made them.
        QTest::addColumn<int>("columns");
        QTest::addColumn<QByteArray>("daysHeader");
        // The days written in a data row, none for row 0.
        QTest::addColumn<int>("row");
        QTest::addColumn<QByteArray>("days");
        QTest::addColumn<QByteArray>("saved");
        const QByteArray example = QByteArray::fromStdString(workedExampleFile());
        const QByteArray header = "D\xC3\xA9"
                                  "but,Fin";
        const QByteArray withDays = header + ",Jours\r\n08:00:00,09:00:00,1-5\r\n10:00:00,11:00:00,\r\n";
        QTest::newRow("two-column file") << example << 0 << QByteArray() << 0 << QByteArray() << example;
        QTest::newRow("widened, the column unused")
            << example << 3 << QByteArray("Jours") << 0 << QByteArray() << example;
        QTest::newRow("widened without a header")
            << example << 3 << QByteArray() << 0 << QByteArray() << example;
        QTest::newRow("widened, days in one row")
            << example << 3 << QByteArray("Jours") << 2 << QByteArray("6 7")
            << header + ",Jours\r\n08:30:00,09:00:00,\r\n12:00:00,12:30:00,\"6 7\"\r\n" +
                   QByteArray(",,\r\n").repeated(8);
        QTest::newRow("file with days") << withDays << 0 << QByteArray() << 0 << QByteArray() << withDays;
        QTest::newRow("file with days, LF ends") << QByteArray(withDays).replace("\r\n", "\n") << 0
                                                 << QByteArray() << 0 << QByteArray() << withDays;
        QTest::newRow("days that are not days are kept")
            << example << 3 << QByteArray("Jours") << 10 << QByteArray(" ")
            << header + ",Jours\r\n08:30:00,09:00:00,\r\n12:00:00,12:30:00,\r\n" +
                   QByteArray(",,\r\n").repeated(7) + ",,\" \"\r\n";
        QTest::newRow("the last days emptied") << withDays << 0 << QByteArray() << 1 << QByteArray()
                                               << header + "\r\n08:00:00,09:00:00\r\n10:00:00,11:00:00\r\n";
        QTest::newRow("header row alone") << header + ",Jours\r\n"
                                          << 0 << QByteArray() << 0 << QByteArray() << header + "\r\n";
        QTest::newRow("another third column") << QByteArray("A,B,Note\r\n1,2,\r\n") << 0 << QByteArray() << 0
                                              << QByteArray() << QByteArray("A,B,Note\r\n1,2,\r\n");
        QTest::newRow("four columns") << QByteArray("A,B,,\r\n1,2,,\r\n") << 0 << QByteArray() << 0
                                      << QByteArray() << QByteArray("A,B,,\r\n1,2,,\r\n");
        QTest::newRow("four columns, days header")
            << QByteArray("A,B,Jours,\r\n1,2,,\r\n") << 0 << QByteArray() << 0 << QByteArray()
            << QByteArray("A,B,Jours,\r\n1,2,,\r\n");
    }

    void daysColumnIsWrittenOnlyWithDays() {
        QFETCH(QByteArray, file);
        QFETCH(int, columns);
        QFETCH(QByteArray, daysHeader);
        QFETCH(int, row);
        QFETCH(QByteArray, days);
        QFETCH(QByteArray, saved);
        writeFile(ScheduleFileName, file.toStdString());
        ScheduleTable table = startupTable();
        loadScheduleFile(table);
        if (columns > 0)
            table.setColumnCount(columns);
        if (!daysHeader.isNull())
            table.setCell(ScheduleTable::DaysColumn, 0, daysHeader.toStdString());
        if (row > 0)
            table.setCell(ScheduleTable::DaysColumn, row, days.toStdString());
        saveScheduleFile(table);
        QCOMPARE(readFile(ScheduleFileName), saved);
        // What was saved loads and saves again unchanged.
        ScheduleTable again = startupTable();
        loadScheduleFile(again);
        saveScheduleFile(again);
        QCOMPARE(readFile(ScheduleFileName), saved);
    }

    void emptyCellOfOneColumnIsTwoQuotes() {
        ScheduleTable table;
        table.setColumnCount(1);
        table.setRowCount(3);
        table.setCell(0, 1, "a");
        QCOMPARE(QByteArray::fromStdString(scheduleText(table)), QByteArray("\"\"\r\na\r\n\"\"\r\n"));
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
        ScheduleTable table;
        for (int c = 0; c < table.columnCount(); ++c)
            for (int r = 0; r < table.rowCount(); ++r)
                table.setCell(c, r, "~");
        applyScheduleText(table, std::string_view(input.constData(), asSize(input.size())));
        QCOMPARE(rowsOf(table), rows);
        QCOMPARE(table.fixedRowCount(), rows.isEmpty() ? 0 : 1);
    }

    void encodingsGiveTheSameTable_data() {
        QTest::addColumn<QByteArray>("input");
        const QByteArray utf8("D\xC3\xA9"
                              "but,Fin\r\n08:30:00,\"a,\xF0\x9F\x98\x80\r\nb\"\r\n");
        const QByteArray le = utf16(utf8, false);
        const QByteArray be = utf16(utf8, true);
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
        const ScheduleTable table = loaded(std::string_view(input.constData(), asSize(input.size())));
        QCOMPARE(rowsOf(table), (QByteArrayList{"D\xC3\xA9"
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
        writeFile(ScheduleFileName, file);

        ScheduleTable table = startupTable();
        loadScheduleFile(table);
        QCOMPARE(table.rowCount(), dataLines + 1);
        QCOMPARE(table.columnCount(), 2);
        QCOMPARE(table.cell(0, 0), std::string("H0"));
        QCOMPARE(table.cell(1, dataLines), dataLines ? "e" + std::to_string(dataLines) : std::string("H1"));
        QVERIFY_THROWS_EXCEPTION(CellIndexError, table.cell(0, dataLines + 1));
    }

    void emptyFileEmptiesTheTableAndSavesAsNoBytes() {
        writeFile(ScheduleFileName, "");
        ScheduleTable table = startupTable();
        for (int load = 0; load < 2; ++load) {
            loadScheduleFile(table);
            QCOMPARE(table.columnCount(), 0);
            QCOMPARE(table.rowCount(), 0);
            QCOMPARE(table.fixedRowCount(), 0);
        }
        writeFile(ScheduleFileName, workedExampleFile());
        saveScheduleFile(table);
        QCOMPARE(readFile(ScheduleFileName), QByteArray());
        QCOMPARE(entries(), QStringList{ScheduleFileName});
    }

    void randomTablesReadBackIdentical() {
        std::mt19937 random(20240603);
        const std::string special = ",\" \r\n\t\x01\x1F\x7F\x80\xC3\xA9\xFF";
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        auto pickOf = [&](const std::string &choices) {
            return choices[asSize(pick(0, static_cast<int>(choices.size()) - 1))];
        };
        int checked = 0;
        for (int round = 0; round < 3000; ++round) {
            ScheduleTable table;
            table.setColumnCount(pick(2, 4));
            table.setRowCount(pick(1, 6));
            for (int c = 0; c < table.columnCount(); ++c) {
                for (int r = 0; r < table.rowCount(); ++r) {
                    std::string cell(asSize(pick(0, 6)), 'x');
                    for (char &byte : cell)
                        byte = pick(0, 1) ? pickOf(special) : static_cast<char>(pick(1, 255));
                    table.setCell(c, r, cell);
                }
            }
            if (!readsBackAsWritten(table))
                continue;
            ++checked;
            const std::string text = scheduleText(table);
            ScheduleTable loaded;
            loaded.setColumnCount(5);
            loaded.setRowCount(9);
            loaded.setCell(4, 8, "old");
            applyScheduleText(loaded, text);
            QVERIFY2(sameTable(loaded, table), QByteArray::fromStdString(text).toHex(' ').constData());
        }
        QVERIFY(checked > 2900);
    }

    // Any bytes give a table without failing, and that table is saved and read back unchanged.
    void randomBytesAlwaysLoad() {
        std::mt19937 random(20240604);
        const std::string special = std::string("\0\xFF\xFE\xEF\xBB\xBF\xD8\xDC,\" \r\na", 14);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        auto pickOf = [&](const std::string &choices) {
            return choices[asSize(pick(0, static_cast<int>(choices.size()) - 1))];
        };
        for (int round = 0; round < 5000; ++round) {
            std::string bytes(asSize(pick(0, 40)), 'x');
            for (char &byte : bytes)
                byte = pick(0, 2) ? pickOf(special) : static_cast<char>(pick(0, 255));
            ScheduleTable table = startupTable();
            QCOMPARE(failureOf([&] { applyScheduleText(table, bytes); }), NoFailure);
            QCOMPARE(table.columnCount() == 0, table.rowCount() == 0);
            if (readsBackAsWritten(table))
                QVERIFY2(sameTable(loaded(scheduleText(table)), table),
                         QByteArray::fromStdString(bytes).toHex(' ').constData());
        }
    }

    void saveKeepsPermissionsAndLinks() {
        const mode_t oldMask = ::umask(027);
        saveScheduleFile(startupTable());
        struct stat status {};
        QCOMPARE(::stat(ScheduleFileName, &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0640));

        // The creation mask would take the others' read bit away: the old file's bits are kept as they are.
        QCOMPARE(::chmod(ScheduleFileName, 0604), 0);
        saveScheduleFile(workedExampleTable());
        ::umask(oldMask);
        QCOMPARE(::stat(ScheduleFileName, &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0604));

        // A link named like the file stays a link; the file it points to is replaced.
        QVERIFY(QDir().mkdir("real"));
        writeFile("real/schedule.txt", "old");
        QCOMPARE(::unlink(ScheduleFileName), 0);
        QCOMPARE(::symlink("real/schedule.txt", ScheduleFileName), 0);
        saveScheduleFile(startupTable());
        QVERIFY(QFileInfo(ScheduleFileName).isSymLink());
        QCOMPARE(readFile("real/schedule.txt"), QByteArray::fromStdString(startupFile()));
        QCOMPARE(entries("real"), QStringList{"schedule.txt"});
    }

    // A save keeps the owner and group of the file it replaces as far as the saver may give them: root
    // always, so that a save as root leaves the file to its owner; anyone else keeps the group where they
    // belong to it, and the file is theirs. The permissions stay exactly as they were, set-group-ID bit
    // included. Whoever owns the file afterwards can save it again.
    void saveKeepsTheOwnerWhereItMay_data() {
        QTest::addColumn<uint>("saver"); // the user who saves, 0 for root
        QTest::addColumn<uint>("saverGroup");
        QTest::addColumn<bool>("inFileGroup"); // the saver belongs to the file's group 23456 too
        QTest::addColumn<uint>("mode");
        QTest::addColumn<uint>("owner"); // the new file's owner and group
        QTest::addColumn<uint>("group");
        QTest::newRow("root") << 0u << 0u << false << 0640u << 12345u << 23456u;
        QTest::newRow("root, set-group-ID") << 0u << 0u << false << 02660u << 12345u << 23456u;
        QTest::newRow("the owner") << 12345u << 34567u << true << 0640u << 12345u << 23456u;
        QTest::newRow("another user of the group") << 12346u << 34567u << true << 0660u << 12346u << 23456u;
        QTest::newRow("another user, not of the group")
            << 12347u << 34567u << false << 0666u << 12347u << 34567u;
    }

    void saveKeepsTheOwnerWhereItMay() {
        QFETCH(uint, saver);
        QFETCH(uint, saverGroup);
        QFETCH(bool, inFileGroup);
        QFETCH(uint, mode);
        QFETCH(uint, owner);
        QFETCH(uint, group);
        if (::geteuid() != 0)
            QSKIP("Giving a file to another owner needs root.");
        const std::string dir = "shared";
        QVERIFY(QDir().mkdir(QString::fromStdString(dir)));
        QCOMPARE(::chmod(dir.c_str(), 0777), 0);
        const std::string path = dir + "/" + ScheduleFileName;
        writeFile(path, workedExampleFile());
        QCOMPARE(::chown(path.c_str(), 12345, 23456), 0);
        QCOMPARE(::chmod(path.c_str(), mode), 0);

        const auto saveAs = [&](uid_t user, gid_t primary, bool withFileGroup, const ScheduleTable &table) {
            return failureInChild([&] {
                const gid_t fileGroup = 23456;
                if (user != 0 && (::setgroups(withFileGroup ? 1 : 0, &fileGroup) != 0 ||
                                  ::setgid(primary) != 0 || ::setuid(user) != 0))
                    throw std::runtime_error("could not change user");
                saveScheduleFile(table, path);
            });
        };
        QCOMPARE(saveAs(saver, saverGroup, inFileGroup, startupTable()), NoFailure);
        struct stat status {};
        QCOMPARE(::stat(path.c_str(), &status), 0);
        QCOMPARE(uint(status.st_uid), owner);
        QCOMPARE(uint(status.st_gid), group);
        QCOMPARE(uint(status.st_mode & 07777), mode);
        QCOMPARE(readFile(path), QByteArray::fromStdString(startupFile()));

        QCOMPARE(saveAs(status.st_uid, status.st_gid, false, workedExampleTable()), NoFailure);
        QCOMPARE(readFile(path), QByteArray::fromStdString(workedExampleFile()));
        QCOMPARE(entries(QString::fromStdString(dir)), QStringList{ScheduleFileName});
    }

    // The folder shared by a group, as the service's: set-group-ID, so that new files get its group. A
    // member of the group whose creation mask keeps everything from the group and others saves there:
    // a new file is readable and writable by the group as by its owner, a replaced file keeps its
    // permissions, and another member of the group (the service's user) reads it. As root, the save and
    // the read are made by two other users of the group; otherwise by this user, in its own group.
    void saveInASharedFolderLeavesTheFileToTheGroup_data() {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("a new file") << false;
        QTest::newRow("a replaced file") << true;
    }

    void saveInASharedFolderLeavesTheFileToTheGroup() {
        QFETCH(bool, replacing);
        const bool root = ::geteuid() == 0;
        const std::string dir = "shared";
        QVERIFY(QDir().mkdir(QString::fromStdString(dir)));
        struct stat status {};
        QCOMPARE(::stat(dir.c_str(), &status), 0);
        const gid_t group = root ? 23456 : status.st_gid;
        if (root)
            QCOMPARE(::chown(dir.c_str(), 0, group), 0);
        QCOMPARE(::chmod(dir.c_str(), 02775), 0);
        const std::string path = dir + "/" + ScheduleFileName;
        if (replacing) {
            writeFile(path, workedExampleFile());
            if (root)
                QCOMPARE(::chown(path.c_str(), 12345, group), 0);
            QCOMPARE(::chmod(path.c_str(), 0664), 0);
        }
        const auto asMember = [&](uid_t user, const std::function<void()> &operation) {
            return failureInChild([&] {
                if (root && (::setgroups(1, &group) != 0 || ::setgid(34567) != 0 || ::setuid(user) != 0))
                    throw std::runtime_error("could not change user");
                operation();
            });
        };

        QCOMPARE(asMember(12346,
                          [&] {
                              ::umask(077);
                              saveScheduleFile(startupTable(), path);
                          }),
                 NoFailure);
        QCOMPARE(::stat(path.c_str(), &status), 0);
        QCOMPARE(uint(status.st_gid), uint(group));
        QCOMPARE(uint(status.st_mode & 07777), replacing ? 0664u : 0660u);
        ScheduleTable read;
        QCOMPARE(asMember(12347, [&] { loadScheduleFile(read, path); }), NoFailure);
        QCOMPARE(asMember(12347, [&] { saveScheduleFile(workedExampleTable(), path); }), NoFailure);
        QCOMPARE(readFile(path), QByteArray::fromStdString(workedExampleFile()));
    }

    // A missing file fails as one that cannot be opened, and tells that nothing is there; a file that is
    // there but cannot be opened does not.
    void missingFileLeavesTheTable() {
        ScheduleTable table = workedExampleTable();
        QCOMPARE(failureOf([&] { loadScheduleFile(table); }), OpenFailure);
        QCOMPARE(rowsOf(table), rowsOf(workedExampleTable()));
        QCOMPARE(entries(), QStringList{});
        const auto missing = [&] {
            try {
                loadScheduleFile(table);
            } catch (const FileOpenError &failure) {
                return failure.missing();
            }
            return false;
        };
        QVERIFY(missing());
        QVERIFY(QDir().mkdir(ScheduleFileName));
        QVERIFY(!missing());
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
            writeFile(path, workedExampleFile());
        QCOMPARE(::chmod(path.c_str(), fault == "read-only file" ? 0444 : 0666), 0);
        QCOMPARE(::chmod(dir.c_str(), fault == "unwritable directory" ? 0555 : 0777), 0);

        const QString raised = failureInChild([&] {
            if (::chdir(dir.c_str()) != 0)
                throw std::runtime_error("no directory");
            if (fault == "unwritable directory")
                becomeNobodyIfRoot();
            if (fault == "short write") {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{16, 16};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            saveScheduleFile(startupTable());
        });
        QCOMPARE(::chmod(dir.c_str(), 0755), 0);

        QCOMPARE(raised, failure);
        if (fault != "directory in its place")
            QCOMPARE(readFile(path), QByteArray::fromStdString(workedExampleFile()));
        QCOMPARE(entries(QString::fromStdString(dir)), QStringList{ScheduleFileName});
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
        writeFile(ScheduleFileName, workedExampleFile());
        const int holder = ::open(ScheduleFileName, O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, lock), 0);

        const QString raised = failureInChild([&] {
            ScheduleTable table;
            if (save) {
                saveScheduleFile(table);
                return;
            }
            loadScheduleFile(table);
            if (rowsOf(table) != rowsOf(workedExampleTable()))
                throw std::runtime_error("loaded a different table");
        });
        ::close(holder);

        QCOMPARE(raised, failure);
        QCOMPARE(readFile(ScheduleFileName), QByteArray::fromStdString(workedExampleFile()));
        QCOMPARE(entries(), QStringList{ScheduleFileName});
    }

    // The holiday file is saved as the schedule file is, whole and in place of the old one, keeping its
    // permissions; a load gives its periods and its unreadable lines, and tells a file that is not there
    // (no holidays) from an empty one.
    void holidayFileIsSavedAndLoaded() {
        QCOMPARE(loadHolidayFile().has_value(), false);
        QCOMPARE(entries(), QStringList{});

        saveHolidayFile(Holidays);
        QCOMPARE(readFile(HolidayFileName), HolidaysFile);
        std::optional<HolidayFile> loaded = loadHolidayFile();
        QVERIFY(loaded);
        QVERIFY(loaded->periods == Holidays);
        QVERIFY(loaded->errors.empty());

        QCOMPARE(::chmod(HolidayFileName, 0604), 0);
        saveHolidayFile({});
        QCOMPARE(readFile(HolidayFileName), QByteArray());
        struct stat status {};
        QCOMPARE(::stat(HolidayFileName, &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0604));
        loaded = loadHolidayFile();
        QVERIFY(loaded);
        QVERIFY(loaded->periods.empty() && loaded->errors.empty());

        writeFile(HolidayFileName, "\xEF\xBB\xBF# summer\n2026-08-01,2026-08-31,off\nsoon,later\n");
        loaded = loadHolidayFile();
        QVERIFY(loaded);
        QVERIFY(loaded->periods == std::vector<HolidayPeriod>{Holidays[1]});
        QVERIFY((loaded->errors == std::vector<HolidayLineError>{{3, "not a date: soon"}}));
        QCOMPARE(entries(), QStringList{HolidayFileName});
    }

    void holidayFileThatCannotBeUsed_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("loadFailure");
        QTest::addColumn<QString>("saveFailure");
        QTest::newRow("directory") << "directory" << HolidayOpenFailure << HolidayCreateFailure;
        QTest::newRow("FIFO") << "FIFO" << HolidayOpenFailure << HolidayCreateFailure;
        QTest::newRow("link to nothing") << "link to nothing" << HolidayOpenFailure << QString();
        QTest::newRow("held by a writer") << "held by a writer" << HolidayOpenFailure << HolidayCreateFailure;
        QTest::newRow("read-only file") << "read-only file" << NoFailure << HolidayCreateFailure;
        QTest::newRow("unreadable file") << "unreadable file" << HolidayOpenFailure << QString();
    }

    // A holiday file that is there but cannot be read fails the load, at once, rather than pass for a
    // missing one; one that cannot be replaced fails the save and stays as it was.
    void holidayFileThatCannotBeUsed() {
        QFETCH(QString, fault);
        QFETCH(QString, loadFailure);
        QFETCH(QString, saveFailure);
        int holder = -1;
        if (fault == "directory") {
            QVERIFY(QDir().mkdir(HolidayFileName));
        } else if (fault == "FIFO") {
            QCOMPARE(::mkfifo(HolidayFileName, 0644), 0);
        } else if (fault == "link to nothing") {
            QCOMPARE(::symlink("gone.txt", HolidayFileName), 0);
        } else {
            writeFile(HolidayFileName, HolidaysFile.toStdString());
            if (fault == "held by a writer") {
                holder = ::open(HolidayFileName, O_RDONLY | O_CLOEXEC);
                QVERIFY(holder >= 0);
                QCOMPARE(::flock(holder, LOCK_EX), 0);
            }
            QCOMPARE(::chmod(HolidayFileName, fault == "read-only file"    ? 0444
                                              : fault == "unreadable file" ? 0200
                                                                           : 0644),
                     0);
        }
        // In a child, so that a load that blocks fails by the deadline instead of hanging the test, and so
        // that root may be left for a user whom permissions hold back.
        const QString loadRaised = failureInChild([] {
            becomeNobodyIfRoot();
            if (!loadHolidayFile())
                throw std::runtime_error("taken for a missing file");
        });
        const QString saveRaised =
            saveFailure.isNull() ? QString() : failureInChild([] { saveHolidayFile({}); });
        if (holder >= 0)
            ::close(holder);

        QCOMPARE(loadRaised, loadFailure);
        QCOMPARE(saveRaised, saveFailure);
        if (fault == "held by a writer" || fault == "read-only file")
            QCOMPARE(readFile(HolidayFileName), HolidaysFile);
        QCOMPARE(entries(), QStringList{HolidayFileName});
    }

    // Loads of random texts over random tables give what filling the table line by line gives: the same
    // size, and the same text in every cell, kept cells included.
    void loadsAgreeWithLineByLineFilling() {
        std::mt19937 random(20250612);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        const std::vector<std::string> tokens = {",",
                                                 ",",
                                                 "\r\n",
                                                 "\n",
                                                 "\r",
                                                 "a",
                                                 "08:30:00",
                                                 "\"",
                                                 " ",
                                                 std::string(1, '\0'),
                                                 "a text longer than fifteen bytes"};
        const std::vector<std::string> texts = {"", "", "old", "an old text longer than fifteen bytes"};
        for (int round = 0; round < 3000; ++round) {
            const int cols = pick(0, 5);
            const int rows = pick(0, 8);
            ScheduleTable table(cols, rows);
            std::vector<std::vector<std::string>> columns(asSize(cols),
                                                          std::vector<std::string>(asSize(rows)));
            for (int c = 0; c < cols; ++c)
                for (int r = 0; r < rows; ++r) {
                    std::string &cell = columns[asSize(c)][asSize(r)];
                    cell = texts[asSize(pick(0, static_cast<int>(texts.size()) - 1))];
                    table.setCell(c, r, cell);
                }
            std::string text;
            for (int i = pick(0, 30); i > 0; --i)
                text += tokens[asSize(pick(0, static_cast<int>(tokens.size()) - 1))];

            applyScheduleText(table, text);
            const auto expected = loadedColumns(columns, asSize(rows), text);
            const int expectedRows = expected.empty() ? 0 : static_cast<int>(expected.front().size());
            const QByteArray shown = QByteArray::fromStdString(text).toHex(' ');
            QVERIFY2(table.columnCount() == static_cast<int>(expected.size()) &&
                         table.rowCount() == (expected.empty() ? 0 : expectedRows),
                     shown.constData());
            for (int c = 0; c < table.columnCount(); ++c)
                for (int r = 0; r < table.rowCount(); ++r)
                    QVERIFY2(table.cell(c, r) == expected[asSize(c)][asSize(r)], shown.constData());
        }
    }

    void failedLoadLeavesTheTableAsItWas_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("worked example") << QByteArray::fromStdString(workedExampleFile());
        QTest::newRow("UTF-16, short lines over kept cells")
            << "\xFF\xFE" + utf16("H0,H1,H2,H3\r\na text longer than fifteen bytes\r\n\r\nx,y\r\n", false);
        QTest::newRow("wide lines") << QByteArray(
            "a,b,c,d,e,a text longer than fifteen bytes\r\n,,,,,,,,,,,,x\r\n\"q\"\"uoted\",,\r\n");
    }

    // The load fails at each of its allocations in turn: every failure leaves the table's size and cells
    // as they were, and tells its listeners nothing.
    void failedLoadLeavesTheTableAsItWas() {
        QFETCH(QByteArray, file);
        writeFile(ScheduleFileName, file.toStdString());
        ScheduleTable before(4, 12);
        before.writeHeaders();
        for (int r = 1; r < 12; ++r)
            for (int c = 0; c < 4; ++c)
                before.setCell(c, r,
                               "old text of row " + std::to_string(r) + ", column " + std::to_string(c));
        ScheduleTable expected = before;
        loadScheduleFile(expected);

        long failures = 0;
        for (long allocations = 0; allocations < 100000; ++allocations) {
            ScheduleTable table = before;
            ChangeCounter counter;
            table.addListener(&counter);
            bool failed = false;
            failAllocationAfter(allocations);
            try {
                loadScheduleFile(table);
            } catch (const std::bad_alloc &) {
                failed = true;
            }
            failAllocationAfter(-1);
            table.removeListener(&counter);
            if (!failed) {
                QVERIFY(sameTable(table, expected));
                QCOMPARE(counter.resets, 2);
                break;
            }
            ++failures;
            QVERIFY2(sameTable(table, before),
                     qPrintable(QString("failed at allocation %1").arg(allocations)));
            QCOMPARE(counter.resets + counter.cellChanges, 0);
        }
        QVERIFY(failures > 0);
    }

    // A listener that cannot follow the table a load brings (a view without the memory to lay it out)
    // is asked before anything changes: the load fails as a load, the table and every listener as they
    // were. One that can follow it sees the load.
    void listenerWithoutRoomFailsTheLoad() {
        class Cramped : public ChangeCounter {
        public:
            void makeRoomFor(int rows, int cols) override {
                asked = {rows, cols};
                if (rows > roomRows)
                    throw std::bad_alloc();
            }
            int roomRows = 0;
            std::pair<int, int> asked;
        };
        writeFile(ScheduleFileName, "D\xC3\xA9"
                                    "but,Fin\r\n08:00:00,20:00:00\r\n09:00:00,21:00:00,x\r\n");
        ScheduleTable table;
        table.writeHeaders();
        table.setCell(0, 1, "07:00:00");
        const ScheduleTable before = table;
        Cramped counter;
        counter.roomRows = 2;
        table.addListener(&counter);
        QCOMPARE(failureOf([&] { loadScheduleFile(table); }), QString("std::bad_alloc"));
        QCOMPARE(counter.asked, std::make_pair(3, 3));
        QVERIFY(sameTable(table, before));
        QCOMPARE(counter.resets + counter.cellChanges, 0);

        counter.roomRows = 3;
        loadScheduleFile(table);
        QCOMPARE(table.rowCount(), 3);
        QCOMPARE(table.cell(0, 2), std::string("09:00:00"));
        QCOMPARE(counter.resets, 2);
        table.removeListener(&counter);
    }

    void onlyARegularFileIsRead_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "FIFO";
        QTest::newRow("link to /dev/zero") << "/dev/zero";
        QTest::newRow("link to /dev/urandom") << "/dev/urandom";
        QTest::newRow("directory") << "directory";
    }

    // Anything but a regular file fails as a file that cannot be opened, at once, and the table stays.
    void onlyARegularFileIsRead() {
        QFETCH(QString, kind);
        if (kind == "FIFO")
            QCOMPARE(::mkfifo(ScheduleFileName, 0644), 0);
        else if (kind == "directory")
            QVERIFY(QDir().mkdir(ScheduleFileName));
        else
            QCOMPARE(::symlink(QFile::encodeName(kind).constData(), ScheduleFileName), 0);

        // In a child, so that a load that blocks, or reads without end, fails here by the deadline or the
        // memory bound instead of hanging the test or exhausting the machine.
        const QString raised = failureInChild([] {
            limitAddressSpace(256 << 20);
            ScheduleTable table = workedExampleTable();
            const QString failure = failureOf([&] { loadScheduleFile(table); });
            expect(rowsOf(table) == rowsOf(workedExampleTable()), "the table changed");
            expect(failure == NoFailure, failure.toStdString());
        });
        QCOMPARE(raised, OpenFailure);
    }

    void wideFilesLoadInLittleMemory_data() {
        QTest::addColumn<int>("headerCommas");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("20,002 bytes, 5,001 x 5,001 cells") << 5000 << 5000 << QByteArray("a");
        QTest::newRow("80,002 bytes, 20,001 x 20,001 cells") << 20000 << 20000 << QByteArray("a");
        QTest::newRow("2 MB, 1,000,001 x 201 cells") << 1000000 << 200 << QByteArray("08:30:00,09:00:00");
    }

    // A header line of empty fields over short lines: the table takes the full size, but memory only for
    // its texts. The child's memory bound is far above what the texts need and far below the area.
    void wideFilesLoadInLittleMemory() {
        QFETCH(int, headerCommas);
        QFETCH(int, lines);
        QFETCH(QByteArray, line);
        std::string file(static_cast<std::size_t>(headerCommas), ',');
        file += "\r\n";
        for (int i = 0; i < lines; ++i)
            file += line.toStdString() + "\r\n";
        writeFile(ScheduleFileName, file);

        const QString raised = failureInChild([&] {
            limitAddressSpace(256 << 20);
            ScheduleTable table = startupTable();
            loadScheduleFile(table);
            expect(table.columnCount() == headerCommas + 1 && table.rowCount() == lines + 1, "size");
            expect(table.cell(0, 0).empty() && table.cell(1, 0).empty() && table.filledWidth(0) == 0,
                   "header row");
            const std::string lineText = line.toStdString();
            const std::string firstField = lineText.substr(0, lineText.find(','));
            expect(table.cell(0, lines) == firstField && table.cell(headerCommas, lines).empty(), "last row");
        });
        QCOMPARE(raised, NoFailure);
    }

    // Temporary files named as a save names them, whose process is gone and which nobody holds, are
    // removed by the next save; everything else stays.
    void saveRemovesWhatDeadSavesLeft() {
        writeFile(ScheduleFileName, workedExampleFile());
        const std::string dead = std::string(ScheduleFileName) + "." + std::to_string(deadPid());
        const QStringList leftovers{QString::fromStdString(dead + "-0.tmp"),
                                    QString::fromStdString(dead + "-12.tmp")};
        const QStringList kept{
            QString::fromStdString(std::string(ScheduleFileName) + "." + std::to_string(::getpid()) +
                                   "-0.tmp"),
            QString::fromStdString(dead + "-1.tmp"),
            QString::fromStdString(dead + "-0.tmp.keep"),
            QString::fromStdString(dead + ".tmp"),
            QString::fromStdString(dead + "-.tmp"),
            QStringLiteral("Recette0.txt.x-0.tmp"),
            QStringLiteral("Recette0.txt.-0.tmp"),
            QStringLiteral("Recette0.txt.tmp"),
            QStringLiteral("Other.txt.1-0.tmp"),
        };
        for (const QString &name : leftovers + kept)
            writeFile(QFile::encodeName(name).toStdString(), "part of a schedule");
        // Held by a live process, whatever its name says.
        const int holder = ::open(QFile::encodeName(kept[1]).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX), 0);

        saveScheduleFile(startupTable());
        ::close(holder);

        QStringList expected = kept;
        expected.append(ScheduleFileName);
        expected.sort(Qt::CaseInsensitive);
        QCOMPARE(entries(), expected);
        QCOMPARE(readFile(ScheduleFileName), QByteArray::fromStdString(startupFile()));
    }

    void saveKilledWhileWritingLeavesTheOldFile_data() {
        QTest::addColumn<bool>("withoutProc");
        QTest::newRow("unnamed new file") << false;
        QTest::newRow("named new file, without /proc") << true;
    }

    // A save killed part-way leaves the old file as it was, and whatever it left is gone after the next
    // save. Where the new file can stay unnamed while it is written (it is linked through /proc), the
    // killed save leaves nothing at all.
    void saveKilledWhileWritingLeavesTheOldFile() {
        QFETCH(bool, withoutProc);
        if (!withoutProc && !unnamedFilesWork())
            QSKIP("the file system of the test directory has no unnamed files");
        writeFile(ScheduleFileName, workedExampleFile());
        const ScheduleTable large = tableOfPeriods(20000);
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            if (withoutProc && !hideProc())
                ::_exit(2);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // The write that passes this size ends the process with SIGXFSZ, part-way through the file.
            const rlimit fileSize{rlim_t{64} * 1024, rlim_t{64} * 1024};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            saveScheduleFile(large);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
            QSKIP("no mount namespace to hide /proc in");
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGXFSZ);
        QCOMPARE(readFile(ScheduleFileName), QByteArray::fromStdString(workedExampleFile()));
        QStringList left{ScheduleFileName};
        if (withoutProc)
            left.append(
                QString::fromStdString(std::string(ScheduleFileName) + "." + std::to_string(pid) + "-0.tmp"));
        QCOMPARE(entries(), left);

        saveScheduleFile(startupTable());
        QCOMPARE(entries(), QStringList{ScheduleFileName});
        QCOMPARE(readFile(ScheduleFileName), QByteArray::fromStdString(startupFile()));
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString oldDir_;
};

QTEST_APPLESS_MAIN(TestScheduleFile)
#include "test_schedule_file.moc"
