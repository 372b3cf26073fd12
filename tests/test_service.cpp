#include "tests/support/child_limits.h"
#include "tests/support/notify_socket.h"
#include "tests/support/pty_line.h"
#include "tests/support/schedule_bytes.h"
#include "tests/support/version_text.h"
#include "time/clock.h"
#include "time/local_zone.h"
#include "time/locale_items.h"
#include "time/time_text.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace programmateur;

namespace {

std::int64_t nowSecond() {
    return floorDiv(systemClock().wallMs(), 1000);
}

// The time text, in this process's regional settings, which the service shares, of a UTC second.
QString timeTextOf(std::int64_t second) {
    const LocalZone zone;
    return QString::fromStdString(timeText(zone.localTimeOfDay(second), readSystemLocaleItems()));
}

// A schedule file: the header line, then one line a row of "start|end".
QByteArray tableOf(const QStringList &rows) {
    QByteArray file = ScheduleHeader;
    for (const QString &row : rows)
        file += row.split(u'|').join(u',').toUtf8() + "\r\n";
    return file;
}

// The frame that switches relay (1 to 8) ON or OFF: A0, the relay, 01 or 00, and the sum of those three.
QByteArray frameOf(int relay, bool on) {
    const char state = on ? 1 : 0;
    return QByteArray{"\xA0"} + char(relay) + state + char(0xA0 + relay + state);
}

// A schedule file with days: the header line of three columns, then one line a row of "start|end|days".
QByteArray tableWithDaysOf(const QStringList &rows) {
    QByteArray file = "D\xC3\xA9"
                      "but,Fin,Jours\r\n";
    for (const QString &row : rows)
        file += row.split(u'|').join(u',').toUtf8() + "\r\n";
    return file;
}

bool isReady(const QByteArray &message) {
    return message.startsWith("READY=1\n");
}

bool isReloading(const QByteArray &message) {
    return message.startsWith("RELOADING=1\nMONOTONIC_USEC=") && message.count('\n') == 1;
}

// One run of programmateurd in a fresh directory, with a pseudo-terminal as the board and a socket of
// its own as systemd's, and no display in its environment.
struct ServiceRun {
    explicit ServiceRun(const QByteArray &table) { replaceTable(table); }

    ~ServiceRun() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        // The reader ends at the end of the pipe, which the service's end has brought.
        if (errorPipe[1] >= 0)
            ::close(errorPipe[1]);
        if (errorReader.joinable())
            errorReader.join();
        if (errorPipe[0] >= 0)
            ::close(errorPipe[0]);
    }

    // The file as the service names it: its working directory is the directory as the system gives it.
    QString filePath() const { return QFileInfo(dir.path()).canonicalFilePath() + "/Recette0.txt"; }

    // A file of the service's directory, as the service names it.
    QString pathOf(const QString &name) const {
        return QFileInfo(dir.path()).canonicalFilePath() + u'/' + name;
    }

    // Replaces the table as the window's "Save" does: a new file renamed over the old one.
    void replaceTable(const QByteArray &table) const { replaceFile("Recette0.txt", table); }

    // Writes a file of the directory as "Save" does, whether it was there or not.
    void replaceFile(const QString &name, const QByteArray &bytes) const {
        const QString next = dir.filePath(name + ".new");
        QFile out(next);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        QCOMPARE(::rename(QFile::encodeName(next).constData(), QFile::encodeName(pathOf(name)).constData()),
                 0);
    }

    // Rewrites the file in place, as an editor may.
    void rewriteTable(const QByteArray &table) const {
        QFile out(filePath());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(table);
    }

    // Standard error will be a pipe that its reader has stopped reading, full before the start: lines of
    // 63 x's fill it. Called before start.
    void stopErrorReader() {
        QCOMPARE(::pipe2(errorPipe, O_CLOEXEC), 0);
        ::fcntl(errorPipe[1], F_SETFL, O_NONBLOCK);
        const QByteArray lines = (QByteArray(63, 'x') + '\n').repeated(64);
        while (::write(errorPipe[1], lines.constData(), static_cast<std::size_t>(lines.size())) > 0) {
        }
        // Blocking again, as the stream systemd hands a service is.
        ::fcntl(errorPipe[1], F_SETFL, 0);
    }

    // The pipe's reader reads again, until the service ends.
    void startErrorReader() {
        errorReader = std::thread([this] {
            char buffer[4096];
            ssize_t count = 0;
            while ((count = ::read(errorPipe[0], buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(pipedMutex);
                piped.append(buffer, count);
            }
        });
    }

    // The ended lines the pipe's reader has read so far.
    QStringList pipedLines() {
        std::lock_guard lock(pipedMutex);
        QStringList lines = QString::fromUtf8(piped).split(u'\n');
        lines.removeLast();
        return lines;
    }

    bool waitForPipedLine(const QString &text, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return !pipedLines().filter(text).isEmpty(); }, timeoutMs);
    }

    // Starts the service with the given environment entries (NAME=VALUE), port (the board's by default)
    // and further options.
    void start(const QStringList &entries = {}, const QString &port = {}, const QStringList &options = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET",
                                 "WATCHDOG_USEC", "WATCHDOG_PID"})
            environment.remove(name);
        environment.insert("NOTIFY_SOCKET", notify.path());
        for (const QString &entry : entries)
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        // Standard error is a file, or the pipe, that the service is told is the journal's stream, as
        // systemd tells it.
        struct stat stream {};
        const int fd = errorPipe[1];
        process.setChildProcessModifier([fd, limits = childLimits] {
            if (fd >= 0)
                ::dup2(fd, STDERR_FILENO);
            if (limits)
                limits();
        });
        if (fd >= 0) {
            QCOMPARE(::fstat(fd, &stream), 0);
        } else {
            process.setStandardErrorFile(errorFile());
            QFile(errorFile()).open(QIODevice::WriteOnly);
            QCOMPARE(::stat(QFile::encodeName(errorFile()).constData(), &stream), 0);
        }
        environment.insert("JOURNAL_STREAM", QString("%1:%2").arg(stream.st_dev).arg(stream.st_ino));
        process.setProcessEnvironment(environment);
        process.start(program,
                      QStringList{"--port", port.isEmpty() ? board.path() : port, "--dir", dir.path()} +
                          options);
        QVERIFY(process.waitForStarted(10000));
        // The service's end ends the pipe.
        if (errorPipe[1] >= 0) {
            ::close(errorPipe[1]);
            errorPipe[1] = -1;
        }
    }

    QString errorFile() const { return dir.filePath("journal"); }

    // Everything the service wrote to standard error so far.
    QStringList errorLines() const {
        QFile file(errorFile());
        file.open(QIODevice::ReadOnly);
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        lines.removeLast(); // the line not yet ended
        return lines;
    }

    // Waits until a line of standard error contains text.
    bool waitForErrorLine(const QString &text, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return !errorLines().filter(text).isEmpty(); }, timeoutMs);
    }

    void signal(int signal) const { ::kill(static_cast<pid_t>(process.processId()), signal); }

    // SIGTERM, and the exit code.
    int stop() {
        signal(SIGTERM);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    // Run in the child before exec, where set: its resource limits.
    void (*childLimits)() = nullptr;
    QTemporaryDir dir;
    PtyLine board;
    NotifySocket notify{dir.filePath("notify")};
    QString program = PROGRAMMATEURD;
    QProcess process;
    int errorPipe[2] = {-1, -1};
    std::thread errorReader;
    std::mutex pipedMutex;
    QByteArray piped;
};

bool isPing(const QByteArray &message) {
    return message == "WATCHDOG=1";
}

} // namespace

class TestService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Below a second of the next boundary a table written now could see its first time pass before
        // the service has started: each test starts early in a second.
        std::this_thread::sleep_until(
            std::chrono::system_clock::time_point(std::chrono::milliseconds((nowSecond() + 1) * 1000 + 50)));
    }

    // The start-up of `programmateur --port NAME --start`, with no display: the relay is resumed, READY
    // comes once its frame is on the line, with the status; the status follows each switching, which is a
    // line of the journal; SIGTERM switches the relay OFF, says STOPPING and ends with exit code 0.
    // Without WATCHDOG_USEC no ping is sent. Every line of standard error has its priority.
    void startSwitchAndStop() {
        const std::int64_t now = nowSecond();
        const QString since = timeTextOf(now - 3600), off = timeTextOf(now + 2);
        ServiceRun run(tableOf({since + "|" + off}));
        QVERIFY(run.notify.bound());
        run.start();
        const QByteArray ready =
            "READY=1\nSTATUS=relay ON since " + since.toUtf8() + ", next OFF at " + off.toUtf8();
        QCOMPARE(run.notify.waitFor(ready), 0);
        QCOMPARE(run.board.sync(), On);

        const QByteArray switched =
            "STATUS=relay OFF since " + off.toUtf8() + ", next ON at " + since.toUtf8();
        QCOMPARE(run.notify.waitFor(switched), 1);
        QCOMPARE(run.board.sync(), On + Off);
        QCOMPARE(run.stop(), 0);
        QCOMPARE(run.board.sync(), On + Off + Off);
        QCOMPARE(run.notify.texts(), (QList<QByteArray>{ready, switched, "STOPPING=1"}));
        const QString started = QString("<6>programmateurd %1 started on port %2 with the table %3: relay ON "
                                        "since %4, next OFF at %5.")
                                    .arg(PROGRAMMATEUR_VERSION, run.board.path(), run.filePath(), since, off);
        // Without a state file the mode is auto, without a word: the start is one line.
        // As one text, so that a line missing shows which.
        QCOMPARE(run.errorLines().join(u'\n'),
                 (QStringList{started, "<5>" + off, "<6>Stopped on SIGTERM: relay OFF."}).join(u'\n'));
    }

    // A board that does not take the OFF frame at SIGTERM: the service ends at once all the same, and
    // says that the relay may still be ON, as a warning, rather than that it is OFF.
    void stopWithABoardThatDoesNotTakeTheOffFrame() {
        const std::int64_t now = nowSecond();
        ServiceRun run(tableOf({timeTextOf(now - 3600) + "|" + timeTextOf(now + 3600)}));
        run.start();
        QVERIFY(run.notify.waitFor([](const QByteArray &message) { return message.startsWith("READY=1"); }) >=
                0);
        QCOMPARE(run.board.sync(), On);
        run.board.stopReading();
        QCOMPARE(run.stop(), 0);
        const QStringList lines = run.errorLines();
        QVERIFY2(lines.contains("<4>Could not send the OFF frame to device " + run.board.path() +
                                ": the board did not take it; the relay may still be ON."),
                 qPrintable(lines.join('\n')));
        QCOMPARE(lines.last(),
                 "<4>Stopped on SIGTERM: the OFF frame did not leave; the relay may still be ON.");
    }

    // A manual override kept from the last run is resumed rather than the table: its frame is the first,
    // the status says it, and the table's times switch nothing while it holds.
    void resumesTheManualOverride() {
        const std::int64_t now = nowSecond();
        const QString since = timeTextOf(now - 3600), off = timeTextOf(now + 2);
        ServiceRun run(tableOf({since + "|" + off, timeTextOf(now + 1) + "|"}));
        {
            QFile state(run.dir.filePath("programmateur.state"));
            QVERIFY(state.open(QIODevice::WriteOnly));
            state.write("on\n");
        }
        run.start();
        QCOMPARE(run.notify.waitFor("READY=1\nSTATUS=relay ON, manual ON permanent"), 0);
        QCOMPARE(run.board.sync(), On);
        QTest::qWait(3500);
        QCOMPARE(run.stop(), 0);
        QCOMPARE(run.board.sync(), On + Off);
        QVERIFY2(run.errorLines().filter("<5>").isEmpty(), qPrintable(run.errorLines().join('\n')));
    }

    // With WATCHDOG_USEC the service pings at least twice within each interval, also the shortest that
    // systemd is given (200 ms), and says nothing about it.
    void watchdogPingsThreeTimesAnInterval() {
        const int intervals[] = {3000, 500, 200};
        ServiceRun runs[] = {ServiceRun(tableOf({"|"})), ServiceRun(tableOf({"|"})),
                             ServiceRun(tableOf({"|"}))};
        for (int i = 0; i < 3; ++i)
            runs[i].start({"WATCHDOG_USEC=" + QString::number(intervals[i] * 1000)});
        // Counted over 3 s from the first ping.
        constexpr std::int64_t Window = 3000;
        QTest::qWait(500);
        for (int i = 0; i < 3; ++i) {
            ServiceRun &run = runs[i];
            const qsizetype ping = run.notify.waitFor(isPing);
            QVERIFY(ping >= 0);
            const std::int64_t first = run.notify.messages()[static_cast<std::size_t>(ping)].wallMs;
            QTest::qWait(
                static_cast<int>(std::max<std::int64_t>(0, first + Window - systemClock().wallMs())));
            int pings = 0;
            for (const NotifySocket::Message &message : run.notify.messages())
                if (isPing(message.text) && message.wallMs < first + Window)
                    ++pings;
            QVERIFY2(pings >= 2 * Window / intervals[i],
                     qPrintable(QString("%1 pings in %2 ms at an interval of %3 ms")
                                    .arg(pings)
                                    .arg(Window)
                                    .arg(intervals[i])));
        }
        for (ServiceRun &run : runs) {
            QCOMPARE(run.stop(), 0);
            QVERIFY2(run.errorLines().filter("watchdog").isEmpty(), qPrintable(run.errorLines().join('\n')));
        }
    }

    // The pings vouch for both loops: while either the main thread's or the switching thread's is held,
    // they stop within the interval, and they come again once it turns again.
    void watchdogStopsWithEitherLoop_data() {
        QTest::addColumn<QString>("loop");
        QTest::newRow("main") << "main";
        QTest::newRow("switching") << "switching";
    }

    void watchdogStopsWithEitherLoop() {
        QFETCH(QString, loop);
        ServiceRun run(tableOf({"|"}));
        run.program = PROGRAMMATEURD_HELD;
        // Held for 3 s, 2 s after the start-up; the interval is 500 ms.
        run.start({"WATCHDOG_USEC=500000", "PROGRAMMATEURD_HOLD=" + loop + ":2000:3000"});
        const qsizetype begin = run.notify.waitFor("HOLD=begin");
        QVERIFY(begin > 0);
        const qsizetype middle = run.notify.waitFor("HOLD=middle", begin);
        const qsizetype end = run.notify.waitFor("HOLD=end", middle);
        QVERIFY(middle > begin && end > middle);
        const qsizetype again = run.notify.waitFor(isPing, end, 2000);
        QVERIFY2(again > end, run.notify.texts().join('|').constData());
        const QList<QByteArray> texts = run.notify.texts();
        QVERIFY2(texts.mid(0, begin).count("WATCHDOG=1") >= 2, texts.join('|').constData());
        // Halfway through the hold the last ping is long gone.
        QVERIFY2(!texts.mid(middle, end - middle).contains("WATCHDOG=1"), texts.join('|').constData());
        QCOMPARE(run.stop(), 0);
    }

    // The table is read again when the file is replaced or rewritten, and on SIGHUP, between RELOADING
    // and READY with the new status: the relay is set as the new table leaves it, with one frame, or none
    // where its state does not change.
    void reloadOnChangeAndOnSighup() {
        const std::int64_t now = nowSecond();
        const auto at = [&](std::int64_t ahead) { return timeTextOf(now + ahead); };
        ServiceRun run(tableOf({at(-3600) + "|" + at(3600)}));
        run.start();
        qsizetype seen = run.notify.waitFor("READY=1\nSTATUS=relay ON since " + at(-3600).toUtf8() +
                                            ", next OFF at " + at(3600).toUtf8());
        QCOMPARE(seen, 0);
        QCOMPARE(run.board.sync(), On);
        QByteArray line = On;
        int reloads = 0;

        // Each step: what is done, the status it leaves, and the frame it sends.
        const auto step = [&](const std::function<void()> &change, const QString &status,
                              const QByteArray &frame, const QString &logged) {
            change();
            const qsizetype ready = run.notify.waitFor("READY=1\nSTATUS=" + status.toUtf8(), seen + 1);
            QVERIFY2(ready > seen, qPrintable(status));
            QVERIFY(isReloading(run.notify.texts().at(ready - 1)));
            seen = ready;
            line += frame;
            QCOMPARE(run.board.sync(), line);
            ++reloads;
            QVERIFY2(run.waitForErrorLine(logged), qPrintable(run.errorLines().join('\n')));
        };
        const QString reloaded = "<6>Reloaded " + run.filePath();
        step([&] { run.replaceTable(tableOf({at(-3600) + "|" + at(-1800)})); },
             "relay OFF since " + at(-1800) + ", next ON at " + at(-3600), Off,
             reloaded + ": relay OFF since " + at(-1800));
        step([&] { run.rewriteTable(tableOf({at(-60) + "|" + at(3600)})); },
             "relay ON since " + at(-60) + ", next OFF at " + at(3600), On,
             reloaded + ": relay ON since " + at(-60));
        step([&] { run.replaceTable(tableOf({at(-120) + "|" + at(3600)})); },
             "relay ON since " + at(-120) + ", next OFF at " + at(3600), {},
             reloaded + ": relay ON since " + at(-120));
        step([&] { run.signal(SIGHUP); }, "relay ON since " + at(-120) + ", next OFF at " + at(3600), {},
             reloaded + " on SIGHUP: the table is unchanged.");
        // SIGHUP right behind a replace: whichever reads the new table first sets the relay, once.
        step(
            [&] {
                run.replaceTable(tableOf({at(-3600) + "|" + at(-30)}));
                run.signal(SIGHUP);
            },
            "relay OFF since " + at(-30) + ", next ON at " + at(-3600), Off, "relay OFF since " + at(-30));
        QVERIFY(QTest::qWaitFor([&] {
            return run.notify.texts().count("READY=1\nSTATUS=relay OFF since " + at(-30).toUtf8() +
                                            ", next ON at " + at(-3600).toUtf8()) == 2;
        }));
        QCOMPARE(run.stop(), 0);
        QCOMPARE(run.board.sync(), line + Off);
        const QStringList lines = run.errorLines();
        QCOMPARE(lines.filter("relay OFF since " + at(-30)).size(), 1);
        QVERIFY(lines.filter(reloaded).size() >= reloads);
        for (const QString &logged : lines)
            QVERIFY2(logged.startsWith("<6>"), qPrintable(logged));
    }

    // A file that cannot be read (here a FIFO, which the service must not wait on) keeps the table in
    // place: an error line says why, READY follows, and the old table's next switching comes on time. A
    // regular file put back is read again.
    void badFileKeepsTheTable() {
        const std::int64_t now = nowSecond();
        const QString on = timeTextOf(now - 3600), off = timeTextOf(now + 3);
        ServiceRun run(tableOf({on + "|" + off}));
        run.start();
        QCOMPARE(run.notify.waitFor([](const QByteArray &m) { return m.startsWith("READY=1\n"); }), 0);
        QVERIFY(QFile::remove(run.filePath()));
        QCOMPARE(::mkfifo(QFile::encodeName(run.filePath()).constData(), 0600), 0);
        QVERIFY(run.waitForErrorLine("<3>Could not reload " + run.filePath() +
                                     ": not a regular file; the table loaded before is kept."));
        // The failed reload ends as any reload does: RELOADING, then READY, or systemd would hold the unit
        // in "reloading".
        const qsizetype reloading = run.notify.waitFor(isReloading, 1);
        QVERIFY(reloading > 0);
        QVERIFY(run.notify.waitFor([](const QByteArray &m) { return m.startsWith("READY=1\n"); },
                                   reloading + 1) > reloading);
        QVERIFY(run.waitForErrorLine("<5>" + off));
        QCOMPARE(run.board.sync(), On + Off);
        const QByteArray status = "STATUS=relay OFF since " + off.toUtf8() + ", next ON at " + on.toUtf8();
        QVERIFY(run.notify.waitFor(status) > 0);

        run.replaceTable(tableOf({timeTextOf(now - 60) + "|" + timeTextOf(now + 3600)}));
        QVERIFY(run.waitForErrorLine("<6>Reloaded " + run.filePath() + ": relay ON since " +
                                     timeTextOf(now - 60)));
        QCOMPARE(run.board.sync(), On + Off + On);
        QCOMPARE(run.stop(), 0);
    }

    // A table being written is reloaded once it is complete: an editor that truncates the file, waits, and
    // writes the same table again switches nothing, where a reload of the empty file would have sent OFF
    // and then ON again.
    void tableBeingWrittenIsReloadedOnceComplete() {
        const std::int64_t now = nowSecond();
        const QByteArray table = tableOf({timeTextOf(now - 3600) + "|" + timeTextOf(now + 3600)});
        ServiceRun run(table);
        run.start();
        QCOMPARE(run.notify.waitFor([](const QByteArray &m) { return m.startsWith("READY=1\n"); }), 0);
        QCOMPARE(run.board.sync(), On);
        {
            QFile writer(run.filePath());
            QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QTest::qWait(500);
            QCOMPARE(writer.write(table), table.size());
        }
        // SIGHUP's reload comes after the watch's, if any: once it is logged, the watch had its turn.
        QTest::qWait(500);
        run.signal(SIGHUP);
        QVERIFY(
            run.waitForErrorLine("<6>Reloaded " + run.filePath() + " on SIGHUP: the table is unchanged."));
        QCOMPARE(run.board.sync(), On);
        QCOMPARE(run.errorLines().filter("Reloaded").size(), 1);
        QCOMPARE(run.stop(), 0);
    }

    // A reload that leaves no time that can act replaces the table all the same, as every byte sequence
    // gives a table, and the relay goes OFF; the journal has it as a warning that says what the table
    // holds, in words also for a table of one column.
    void reloadThatLeavesNothingToSwitchIsAWarning() {
        const std::int64_t now = nowSecond();
        const QString on = timeTextOf(now - 3600), off = timeTextOf(now + 3600);
        ServiceRun run(tableOf({on + "|" + off}));
        run.start();
        QCOMPARE(run.notify.waitFor([](const QByteArray &m) { return m.startsWith("READY=1\n"); }), 0);
        QCOMPARE(run.board.sync(), On);
        const std::pair<QByteArray, QString> cases[] = {
            {"", "the table is empty"},
            {ScheduleHeader, "the table has no row"},
            {"abc,def", "the table has no row"},
            {ScheduleHeader + "abc,def\r\n", "its row holds no time that can act"},
            {QByteArray("\x01\x02\xff\r\n\xfe\r\n", 7),
             "the table has one column: its row has no end time, and nothing switches"},
            {"Fin\r\n" + on.toUtf8() + "\r\n" + off.toUtf8() + "\r\n",
             "the table has one column: its 2 rows have no end time, and nothing switches"},
        };
        for (const auto &[bytes, holds] : cases) {
            run.replaceTable(bytes);
            QVERIFY2(run.waitForErrorLine("<4>Reloaded " + run.filePath() + ": " + holds + "; relay OFF"),
                     qPrintable(holds));
        }
        QCOMPARE(run.board.sync(), On + Off);
        QVERIFY(run.errorLines().filter("<6>Reloaded").isEmpty());
        QCOMPARE(run.stop(), 0);
    }

    // Cells that are not the clock's time text of any second never act: a warning lists them at the start
    // and again at each reload, with the time text the clock writes where the cell reads as a time.
    void cellsThatNeverActAreListed() {
        const std::int64_t now = nowSecond();
        const QString on = timeTextOf(now - 3600), off = timeTextOf(now + 3600),
                      later = timeTextOf(now + 7200);
        // The later time written otherwise than the clock writes it: with another separator.
        const QChar separator =
            *std::find_if(later.begin(), later.end(), [](QChar c) { return !c.isDigit(); });
        QString misspelt = later;
        misspelt.replace(separator, separator == u'.' ? u':' : u'.');
        ServiceRun run(tableOf({on + "|" + off, misspelt + "|noon"}));
        run.start();
        QCOMPARE(run.notify.waitFor([](const QByteArray &m) { return m.startsWith("READY=1\n"); }), 0);
        const QString listed = "<4>In " + run.filePath() + ", 2 cells can never act: row 2 start \"" +
                               misspelt + "\" (the clock writes " + later +
                               "); row 2 end \"noon\" (no time of day).";
        QVERIFY2(run.waitForErrorLine(listed), qPrintable(run.errorLines().join('\n')));
        run.signal(SIGHUP);
        QVERIFY(QTest::qWaitFor([&] { return run.errorLines().count(listed) == 2; }, 10000));
        // A table of times the clock writes lists nothing.
        run.replaceTable(tableOf({on + "|" + later}));
        QVERIFY(run.waitForErrorLine("<6>Reloaded " + run.filePath() + ": relay ON since " + on));
        QCOMPARE(run.stop(), 0);
        QCOMPARE(run.errorLines().filter("can never act").size(), 2);
    }

    // A board missing at the start: READY comes once the table is loaded and the port's retry is set, and
    // the status says so; the board that appears gets the relay's state, and the status forgets the port.
    void boardMissingAtTheStart() {
        const std::int64_t now = nowSecond();
        const QString on = timeTextOf(now - 3600), off = timeTextOf(now + 3600);
        ServiceRun run(tableOf({on + "|" + off}));
        const QString link = run.dir.filePath("relay-board");
        run.start({}, link);
        const QByteArray status = "relay ON since " + on.toUtf8() + ", next OFF at " + off.toUtf8();
        QCOMPARE(run.notify.waitFor("READY=1\nSTATUS=" + status + "; port " + QFile::encodeName(link) +
                                    " missing, tried again each second"),
                 0);
        QVERIFY(run.waitForErrorLine("<3>Could not open device " + link + "."));
        QVERIFY(QFile::link(run.board.path(), link));
        QVERIFY(run.notify.waitFor("STATUS=" + status) > 0);
        QVERIFY(run.waitForErrorLine("<4>Reopened device " + link + "."));
        // The line comes as the port opens, the frame of the relay's state just after it.
        QTRY_COMPARE(run.board.received(), On);
        QCOMPARE(run.board.sync(), On);
        QCOMPARE(run.stop(), 0);
    }

    // Where no thread can be started, the service says so in one line and exits with 1 before it opens
    // the port, rather than run on without switching and deaf to SIGTERM.
    void threadThatCannotStartEndsTheService() {
        if (UnderAddressSanitizer)
            QSKIP(LimitsUnderSanitizer);
        const std::int64_t now = nowSecond();
        ServiceRun run(tableOf({timeTextOf(now - 3600) + "|" + timeTextOf(now + 3600)}));
        run.childLimits = [] { limitThreadsInChild(); };
        run.start();
        if (!run.process.waitForFinished(15000))
            QCOMPARE(run.stop(), 1);
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 1);
        const QStringList lines = run.errorLines();
        QCOMPARE(lines.value(lines.size() - 1), QString("<3>Could not start the switching thread."));
        QCOMPARE(run.board.sync(), QByteArray());
    }

    // Too few file descriptors, where the event loop could not even be made: the service says so in one
    // line and exits with 1, rather than end with SIGTRAP.
    void tooFewDescriptorsEndTheService() {
        const std::int64_t now = nowSecond();
        ServiceRun run(tableOf({timeTextOf(now - 3600) + "|" + timeTextOf(now + 3600)}));
        run.childLimits = [] { limitDescriptorsInChild(8); };
        run.start();
        if (!run.process.waitForFinished(10000))
            QCOMPARE(run.stop(), 1);
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 1);
        const QStringList lines = run.errorLines();
        QVERIFY2(lines.size() == 1 && lines[0].startsWith("<3>Too few file descriptors: ") &&
                     lines[0].endsWith(" are free, and the service needs 32 (raise LimitNOFILE)."),
                 qPrintable(lines.join('\n')));
        QCOMPARE(run.board.sync(), QByteArray());
    }

    // --mqtt where libmosquitto cannot be loaded, as where it is not installed (the package only
    // recommends it): the service says which package to install, and switches without the remote control.
    void mqttWithoutLibmosquittoSwitchesOn() {
        const std::int64_t now = nowSecond();
        ServiceRun run(tableOf({timeTextOf(now - 3600) + "|" + timeTextOf(now + 3600)}));
        // A folder searched before the system's, whose libmosquitto.so.1 is no library.
        const QString libraries = run.dir.filePath("lib");
        QVERIFY(QDir().mkdir(libraries));
        QFile notALibrary(libraries + "/libmosquitto.so.1");
        QVERIFY(notALibrary.open(QIODevice::WriteOnly));
        notALibrary.close();
        run.start({"LD_LIBRARY_PATH=" + libraries}, {}, {"--mqtt", "mqtt://127.0.0.1:1"});
        QVERIFY(run.notify.waitFor([](const QByteArray &message) { return message.startsWith("READY=1"); }) >=
                0);
        QCOMPARE(run.board.sync(), On);
        QVERIFY2(run.waitForErrorLine("libmosquitto, which the remote control needs, could not be loaded (on "
                                      "Debian: apt install libmosquitto1): "),
                 qPrintable(run.errorLines().join('\n')));
        QCOMPARE(run.stop(), 0);
        QCOMPARE(run.board.sync(), On + Off);
    }

    // Reloads, by SIGHUP and by the file, again and again across the seconds of several switchings that
    // the old and the new table share: each switching reaches the line once, in its second, none is
    // missed or doubled, and the reloads send nothing of their own.
    void reloadsNeverMissOrDoubleASwitching() {
        const std::int64_t base = nowSecond() + 3;
        const auto at = [&](std::int64_t second) { return timeTextOf(base + second); };
        const QStringList shared{at(0) + "|" + at(1), at(2) + "|" + at(3), at(4) + "|" + at(5)};
        // The tables differ only in a row whose start and end together leave the relay OFF.
        const QByteArray tables[] = {tableOf(shared + QStringList{at(7200) + "|" + at(7200)}),
                                     tableOf(shared + QStringList{at(7300) + "|" + at(7300)})};
        ServiceRun run(tables[0]);
        run.start();
        QCOMPARE(run.notify.waitFor([](const QByteArray &m) { return m.startsWith("READY=1\n"); }), 0);
        QVERIFY2(systemClock().wallMs() < base * 1000, "the service started too late for the test");
        int change = 0;
        while (systemClock().wallMs() < (base + 6) * 1000) {
            run.replaceTable(tables[++change % 2]);
            if (change % 3 == 0)
                run.signal(SIGHUP);
            std::this_thread::sleep_for(std::chrono::milliseconds(97));
        }
        QVERIFY(run.waitForErrorLine("<5>" + at(5)));
        QCOMPARE(run.board.sync(), Off + On + Off + On + Off + On + Off);
        // Each frame came in its own second.
        for (int i = 1; i < 7; ++i) {
            const std::int64_t arrival = run.board.arrivalMs(qsizetype{i} * 4);
            QVERIFY2(arrival >= (base + i - 1) * 1000 && arrival < (base + i) * 1000,
                     qPrintable(QString("frame %1 at %2").arg(i).arg(arrival - base * 1000)));
        }
        QCOMPARE(run.stop(), 0);
        QStringList switchings = run.errorLines().filter(QRegularExpression("^<5>"));
        QCOMPARE(switchings, (QStringList{"<5>" + at(0), "<5>" + at(1), "<5>" + at(2), "<5>" + at(3),
                                          "<5>" + at(4), "<5>" + at(5)}));
        QVERIFY(run.errorLines().filter("Reloaded").size() > 20);
    }

    // A standard error whose reader has stopped, full from the start, holds up nothing but the lines:
    // READY comes with the relay set, SIGHUP gives RELOADING then READY, the status follows a switching,
    // and SIGTERM gives STOPPING and the exit, with the relay OFF.
    void stoppedStandardErrorReaderHoldsNothingUp() {
        const std::int64_t now = nowSecond();
        const QString since = timeTextOf(now - 3600), off = timeTextOf(now + 3);
        ServiceRun run(tableOf({since + "|" + off}));
        run.stopErrorReader();
        run.start();
        const qsizetype ready = run.notify.waitFor("READY=1\nSTATUS=relay ON since " + since.toUtf8() +
                                                   ", next OFF at " + off.toUtf8());
        QCOMPARE(ready, 0);
        QCOMPARE(run.board.sync(), On);
        run.signal(SIGHUP);
        const qsizetype reloaded =
            run.notify.waitFor([](const QByteArray &m) { return m.startsWith("READY=1\n"); }, ready + 1);
        QVERIFY(reloaded > ready);
        QVERIFY(isReloading(run.notify.texts().at(reloaded - 1)));
        QVERIFY(
            run.notify.waitFor("STATUS=relay OFF since " + off.toUtf8() + ", next ON at " + since.toUtf8(),
                               reloaded) > reloaded);
        QCOMPARE(run.board.sync(), On + Off);
        const qsizetype before = run.notify.texts().size();
        QCOMPARE(run.stop(), 0);
        QVERIFY(run.notify.waitFor("STOPPING=1", before) >= before);
        QCOMPARE(run.board.sync(), On + Off + Off);
    }

    // Lines that found the queue full are counted: once the reader reads again, the lines queued before
    // come, then one line says how many were dropped, then the lines logged since.
    void standardErrorDrainedCountsTheDroppedLines() {
        ServiceRun run(tableOf({timeTextOf(nowSecond() - 3600) + "|"}));
        run.stopErrorReader();
        run.start();
        qsizetype seen = run.notify.waitFor([](const QByteArray &m) { return m.startsWith("READY=1\n"); });
        QCOMPARE(seen, 0);
        // Each SIGHUP is one line of about 80 bytes: far more than the queue of 64 KiB holds.
        constexpr int Reloads = 1500;
        for (int i = 0; i < Reloads; ++i) {
            run.signal(SIGHUP);
            seen =
                run.notify.waitFor([](const QByteArray &m) { return m.startsWith("READY=1\n"); }, seen + 1);
            QVERIFY(seen > 0);
        }
        run.startErrorReader();
        const QString dropped = " log lines were dropped: standard error did not take them.";
        QVERIFY(run.waitForPipedLine(dropped));
        run.signal(SIGHUP);
        QVERIFY(run.notify.waitFor([](const QByteArray &m) { return m.startsWith("READY=1\n"); }, seen + 1) >
                seen);
        QCOMPARE(run.stop(), 0);
        run.errorReader.join();

        QStringList lines = run.pipedLines();
        const QString filler(63, u'x');
        while (!lines.isEmpty() && lines.first() == filler)
            lines.removeFirst();
        const QString reloaded = "<6>Reloaded " + run.filePath() + " on SIGHUP: the table is unchanged.";
        QCOMPARE(lines.takeLast(), QStringLiteral("<6>Stopped on SIGTERM: relay OFF."));
        QCOMPARE(lines.takeLast(), reloaded);
        QVERIFY(lines.first().startsWith("<6>programmateurd "));
        lines = lines.mid(1);
        QVERIFY(!lines.isEmpty() && lines.last().startsWith("<4>") && lines.last().endsWith(dropped));
        const int count = lines.takeLast().mid(3).chopped(dropped.size()).toInt();
        QCOMPARE(lines.count(reloaded), lines.size());
        QCOMPARE(lines.size() + count, Reloads);
    }

    // A notify socket that is never read, whose queue fills, holds up nothing: the switchings come in
    // their seconds, a reload is done, and SIGTERM ends the service with the relay OFF.
    void unreadNotifySocketHoldsNothingUp() {
        QFile queueLength("/proc/sys/net/unix/max_dgram_qlen");
        QVERIFY(queueLength.open(QIODevice::ReadOnly));
        const int queued = queueLength.readAll().trimmed().toInt();
        if (queued > 40)
            QSKIP("The notify socket's queue would not fill in the test's seconds.");
        const std::int64_t base = nowSecond() + 3;
        const auto at = [&](std::int64_t second) { return timeTextOf(base + second); };
        ServiceRun run(tableOf({at(0) + "|" + at(1), at(2) + "|" + at(3)}));
        run.notify.stopReading();
        // Pings every 100 ms fill the queue within a second.
        run.start({"WATCHDOG_USEC=300000"});
        QVERIFY(run.waitForErrorLine("<5>" + at(3)));
        QCOMPARE(run.board.sync(), Off + On + Off + On + Off);
        for (int i = 1; i < 5; ++i) {
            const std::int64_t arrival = run.board.arrivalMs(qsizetype{i} * 4);
            QVERIFY2(arrival >= (base + i - 1) * 1000 && arrival < (base + i) * 1000,
                     qPrintable(QString("frame %1 at %2").arg(i).arg(arrival - base * 1000)));
        }
        run.signal(SIGHUP);
        QVERIFY(run.waitForErrorLine("<6>Reloaded " + run.filePath() + " on SIGHUP"));
        QCOMPARE(run.stop(), 0);
        QCOMPARE(run.board.sync(), Off + On + Off + On + Off + Off);
        // The queue was full.
        run.notify.startReading();
        QTRY_VERIFY(run.notify.texts().size() >= queued);
    }

    // Every relay whose table file is there is driven: at the start each is resumed, and at a second
    // where each switches each gets its frame, in relay order, with a line of the journal naming it; the
    // status has a part for each, and the stop switches each OFF. A relay without a file gets nothing.
    void everyRelayInRelayOrder_data() {
        QTest::addColumn<QList<int>>("others");
        QTest::newRow("relay 2") << QList<int>{2};
        QTest::newRow("relays 3 and 8") << QList<int>{3, 8};
        QTest::newRow("every relay") << QList<int>{2, 3, 4, 5, 6, 7, 8};
    }

    void everyRelayInRelayOrder() {
        QFETCH(QList<int>, others);
        const std::int64_t now = nowSecond();
        const QString since = timeTextOf(now - 3600), switching = timeTextOf(now + 3),
                      later = timeTextOf(now + 3600);
        // An odd relay is ON from the start and goes OFF at the switching, an even one the other way.
        const auto tableOfRelay = [&](int relay) {
            return relay % 2 == 1 ? tableOf({since + "|" + switching}) : tableOf({switching + "|" + later});
        };
        ServiceRun run(tableOfRelay(1));
        QList<int> relays{1};
        relays += others;
        for (const int relay : others)
            run.replaceFile(QString("Recette%1.txt").arg(relay - 1), tableOfRelay(relay));
        run.start();

        QStringList parts, tables;
        QByteArray resumed, switched, stopped;
        QStringList switchings;
        for (const int relay : relays) {
            const bool odd = relay % 2 == 1;
            parts << (odd ? QString("relay %1 ON since %2, next OFF at %3").arg(relay).arg(since, switching)
                          : QString("relay %1 OFF since yesterday %2, next ON at %3")
                                .arg(relay)
                                .arg(later, switching));
            tables << run.pathOf(QString("Recette%1.txt").arg(relay - 1));
            resumed += frameOf(relay, odd);
            switched += frameOf(relay, !odd);
            stopped += frameOf(relay, false);
            switchings << QString("<5>%1 relay %2").arg(switching).arg(relay);
        }
        const QString status = parts.join("; ");
        QVERIFY2(run.notify.waitFor("READY=1\nSTATUS=" + status.toUtf8()) == 0,
                 run.notify.texts().join('|').constData());
        QCOMPARE(run.board.sync(), resumed);
        QVERIFY2(systemClock().wallMs() < (now + 3) * 1000, "the service started too late for the test");
        QVERIFY(run.waitForErrorLine("<5>" + switching));
        QTRY_COMPARE(run.board.sync(), resumed + switched);
        QCOMPARE(run.stop(), 0);
        QCOMPARE(run.board.sync(), resumed + switched + stopped);
        const QStringList lines = run.errorLines();
        QCOMPARE(lines.value(0),
                 QString("<6>programmateurd %1 started on port %2 with the tables %3: %4.")
                     .arg(PROGRAMMATEUR_VERSION, run.board.path(), tables.join(", "), status));
        QCOMPARE(lines.filter(QRegularExpression("^<5>")), switchings);
    }

    // A table file of relay 2 written while the service runs is read: relay 2 is set at once and driven
    // from then on, and the reload line names the file. Once the file is removed, relay 2 gets one OFF
    // frame and nothing more, not even at the times its table had; the status is relay 1's alone again.
    void relayFileCreatedThenRemovedWhileRunning() {
        const std::int64_t now = nowSecond();
        const auto at = [&](std::int64_t ahead) { return timeTextOf(now + ahead); };
        ServiceRun run(tableOf({at(-3600) + "|" + at(3600)}));
        run.start();
        const QString alone = "relay ON since " + at(-3600) + ", next OFF at " + at(3600);
        qsizetype seen = run.notify.waitFor("READY=1\nSTATUS=" + alone.toUtf8());
        QCOMPARE(seen, 0);
        QCOMPARE(run.board.sync(), On);

        run.replaceFile("Recette1.txt", tableOf({at(-3600) + "|" + at(8), at(14) + "|" + at(16)}));
        const QString both = "relay 1 ON since " + at(-3600) + ", next OFF at " + at(3600) +
                             "; relay 2 ON since " + at(-3600) + ", next OFF at " + at(8);
        seen = run.notify.waitFor("READY=1\nSTATUS=" + both.toUtf8(), seen + 1);
        QVERIFY(seen > 0);
        QVERIFY(isReloading(run.notify.texts().at(seen - 1)));
        QCOMPARE(run.board.sync(), On + frameOf(2, true));
        // The line goes out through the log's own thread, after the notification.
        QVERIFY2(run.waitForErrorLine("<6>Reloaded " + run.pathOf("Recette1.txt") + ": " + both + "."),
                 qPrintable(run.errorLines().join('\n')));
        QVERIFY2(systemClock().wallMs() < (now + 8) * 1000, "the reload came too late for the test");

        QVERIFY(run.waitForErrorLine("<5>" + at(8) + " relay 2"));
        QTRY_COMPARE(run.board.sync(), On + frameOf(2, true) + frameOf(2, false));
        QVERIFY(QFile::remove(run.pathOf("Recette1.txt")));
        QVERIFY(run.notify.waitFor("READY=1\nSTATUS=" + alone.toUtf8(), seen + 1) > seen);
        QVERIFY2(systemClock().wallMs() < (now + 14) * 1000, "the reload came too late for the test");
        const QByteArray line = On + frameOf(2, true) + frameOf(2, false) + frameOf(2, false);
        QCOMPARE(run.board.sync(), line);
        // The times of the table that is gone pass without a frame.
        QTest::qWait(static_cast<int>((now + 17) * 1000 - systemClock().wallMs()));
        QCOMPARE(run.board.sync(), line);
        QCOMPARE(run.stop(), 0);
        QCOMPARE(run.board.sync(), line + Off);
        const QStringList lines = run.errorLines();
        QVERIFY2(lines.filter(at(14)).isEmpty() && lines.filter(at(16)).isEmpty(),
                 qPrintable(lines.join('\n')));
        QCOMPARE(lines.last(), QString("<6>Stopped on SIGTERM: relay OFF."));
    }

    // A holiday period "off" that holds today keeps every driven relay OFF, written before the start or
    // while the service runs: the start or the reload sets each OFF, in relay order, and a start time of
    // today switches nothing.
    void holidayOffKeepsEveryRelayOff_data() {
        QTest::addColumn<bool>("whileRunning");
        QTest::newRow("written before the start") << false;
        QTest::newRow("written while running") << true;
    }

    void holidayOffKeepsEveryRelayOff() {
        QFETCH(bool, whileRunning);
        const std::int64_t now = nowSecond();
        const auto at = [&](std::int64_t ahead) { return timeTextOf(now + ahead); };
        ServiceRun run(tableOf({at(-3600) + "|" + at(3600), at(3) + "|" + at(3600)}));
        run.replaceFile("Recette1.txt", tableOf({at(-3600) + "|" + at(3600), at(3) + "|" + at(3600)}));
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const QByteArray off = (today + "," + today + ",off\n").toUtf8();
        if (!whileRunning)
            run.replaceFile("Vacances.txt", off);
        run.start();
        qsizetype seen = run.notify.waitFor(isReady);
        QCOMPARE(seen, 0);
        QByteArray line;
        if (whileRunning) {
            line = frameOf(1, true) + frameOf(2, true);
            QCOMPARE(run.board.sync(), line);
            run.replaceFile("Vacances.txt", off);
            QVERIFY(run.waitForErrorLine("<6>Reloaded " + run.pathOf("Vacances.txt") + ": "));
        }
        line += frameOf(1, false) + frameOf(2, false);
        QCOMPARE(run.board.sync(), line);
        QVERIFY2(systemClock().wallMs() < (now + 3) * 1000, "the service started too late for the test");
        QTest::qWait(static_cast<int>((now + 4) * 1000 - systemClock().wallMs()));
        QCOMPARE(run.board.sync(), line);
        QVERIFY2(run.errorLines().filter(QRegularExpression("^<5>")).isEmpty(),
                 qPrintable(run.errorLines().join('\n')));
        QCOMPARE(run.stop(), 0);
        QCOMPARE(run.board.sync(), line + frameOf(1, false) + frameOf(2, false));
    }

    // The status of a table with days looks over a week: a switching of another day than yesterday says
    // its weekday, and so does the next one where it is 24 hours or more ahead.
    void statusOfATableWithDays_data() {
        QTest::addColumn<int>("daysAgo"); // the day of the row, before today
        QTest::newRow("three days ago") << 3;
        QTest::newRow("yesterday") << 1;
    }

    void statusOfATableWithDays() {
        QFETCH(int, daysAgo);
        const QStringList weekdays{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                   "Friday", "Saturday", "Sunday"};
        const std::int64_t now = nowSecond();
        const QString on = timeTextOf(now - 3600), off = timeTextOf(now - 1800);
        const QDate today = QDate::currentDate();
        const int weekday = today.addDays(-daysAgo).dayOfWeek();
        ServiceRun run(tableWithDaysOf({on + "|" + off + "|" + QString::number(weekday)}));
        run.start();
        const QString since = daysAgo == 1 ? "yesterday" : weekdays[weekday - 1];
        const QString status =
            "relay OFF since " + since + " " + off + ", next ON at " + weekdays[weekday - 1] + " " + on;
        QVERIFY2(run.notify.waitFor("READY=1\nSTATUS=" + status.toUtf8()) == 0,
                 run.notify.texts().join('|').constData());
        QCOMPARE(run.board.sync(), Off);
        QCOMPARE(run.stop(), 0);
    }

    // What cannot be read in a file is said once at each load, at the start and at each reload, not at
    // every second: the days of a row, in relay 1's table or another's (the row then acts on no day), and
    // a holiday line.
    void unreadableTextIsWarnedOncePerLoad_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("warning"); // the line's beginning; "PATH" stands for the file's path
        QTest::addColumn<QByteArray>("frames");
        const std::int64_t now = nowSecond();
        const QByteArray days =
            tableWithDaysOf({timeTextOf(now - 3600) + "|" + timeTextOf(now + 3600) + "|Lundi"});
        const QString cell =
            "<4>In PATH, 1 cell can never act: row 1 days \"Lundi\" (not days: the row acts on no "
            "day).";
        QTest::newRow("days in relay 1's table") << "Recette0.txt" << days << cell << Off;
        QTest::newRow("days in relay 2's table") << "Recette1.txt" << days << cell << On + frameOf(2, false);
        QTest::newRow("a holiday line") << "Vacances.txt" << QByteArray("2027-02-30,2027-03-01\n")
                                        << "<4>In Vacances.txt, line 1 is left out: " << On;
    }

    void unreadableTextIsWarnedOncePerLoad() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, warning);
        QFETCH(QByteArray, frames);
        const std::int64_t now = nowSecond();
        ServiceRun run(tableOf({timeTextOf(now - 3600) + "|" + timeTextOf(now + 3600)}));
        run.replaceFile(file, bytes);
        warning.replace("PATH", run.pathOf(file));
        run.start();
        QCOMPARE(run.notify.waitFor(isReady), 0);
        QCOMPARE(run.board.sync(), frames);
        const auto warnings = [&] {
            const QStringList lines = run.errorLines();
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const QString &l) { return l.startsWith(warning); });
        };
        QVERIFY2(QTest::qWaitFor([&] { return warnings() == 1; }), qPrintable(run.errorLines().join('\n')));
        QTest::qWait(2000);
        QCOMPARE(warnings(), 1);
        run.signal(SIGHUP);
        QVERIFY(run.waitForErrorLine(" on SIGHUP: "));
        QTRY_COMPARE(warnings(), 2);
        QTest::qWait(500);
        QCOMPARE(warnings(), 2);
        QCOMPARE(run.stop(), 0);
    }

    // The command line: --help and --version on standard output, a bad one on standard error with exit
    // code 2, a folder that cannot be entered with exit code 1.
    void commandLine() {
        const auto run = [](const QStringList &arguments) {
            QProcess process;
            process.start(PROGRAMMATEURD, arguments);
            process.waitForFinished(10000);
            return std::tuple(process.exitCode(), process.readAllStandardOutput(),
                              process.readAllStandardError());
        };
        const auto [helpCode, help, helpErrors] = run({"--help"});
        QCOMPARE(helpCode, 0);
        QVERIFY(
            help.startsWith("Usage: programmateurd --port NAME [--dir DIR] [--mqtt URL [MQTT OPTION...]]\n"));
        QVERIFY(helpErrors.isEmpty());
        QCOMPARE(std::get<1>(run({"--version"})), versionText("programmateurd", PROGRAMMATEUR_VERSION));
        const auto [noPortCode, noPortOut, noPort] = run({"--dir", "/tmp"});
        QCOMPARE(noPortCode, 2);
        QVERIFY(noPortOut.isEmpty());
        const QByteArray tryHelp = "Try 'programmateurd --help' for more information.\n";
        QCOMPARE(noPort, "programmateurd: The option '--port' is required.\n" + tryHelp);
        const auto [dirCode, dirOut, dirErrors] =
            run({"--port", "/dev/null", "--dir", "/nonexistent/folder"});
        QCOMPARE(dirCode, 1);
        QCOMPARE(dirErrors, QByteArray("Could not change into the directory /nonexistent/folder.\n"));
        // The remote control's options are checked as the window checks them: a credentials file that
        // others may read is refused before anything starts.
        QTemporaryDir dir;
        const QString login = dir.filePath("login");
        {
            QFile file(login);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("relay\ns3cret\n");
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        }
        const auto [sharedCode, sharedOut, shared] =
            run({"--port", "/dev/null", "--mqtt", "mqtt://localhost", "--mqtt-credentials", login});
        QCOMPARE(sharedCode, 2);
        QCOMPARE(shared,
                 "programmateurd: --mqtt-credentials \"" + login.toUtf8() +
                     "\": others than its owner may use it (mode 0640); make it private with chmod 600.\n" +
                     tryHelp);
        const auto [aloneCode, aloneOut, alone] = run({"--port", "/dev/null", "--mqtt-id", "serre"});
        QCOMPARE(aloneCode, 2);
        QCOMPARE(alone, "programmateurd: --mqtt-id needs --mqtt URL.\n" + tryHelp);
        // What /etc/default/programmateur gives before a port is set: the reason first, and under systemd
        // at error priority, so that the status of the unit shows it.
        QTemporaryDir journal;
        QProcess service;
        const QString stream = journal.filePath("journal");
        QFile(stream).open(QIODevice::WriteOnly);
        struct stat file {};
        QCOMPARE(::stat(QFile::encodeName(stream).constData(), &file), 0);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("JOURNAL_STREAM", QString("%1:%2").arg(file.st_dev).arg(file.st_ino));
        service.setProcessEnvironment(environment);
        service.setStandardErrorFile(stream);
        service.start(PROGRAMMATEURD, {"--port", ""});
        QVERIFY(service.waitForFinished(10000));
        QCOMPARE(service.exitCode(), 2);
        QFile written(stream);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), "<3>programmateurd: The value of '--port' is empty.\n<3>" + tryHelp);
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "test_service.moc"
