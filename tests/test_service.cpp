#include "tests/support/notify_socket.h"
#include "tests/support/pty_line.h"
#include "tests/support/schedule_bytes.h"
#include "tests/support/version_text.h"
#include "time/clock.h"
#include "time/local_zone.h"
#include "time/locale_items.h"
#include "time/time_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <thread>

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
    }

    // The file as the service names it: its working directory is the directory as the system gives it.
    QString filePath() const { return QFileInfo(dir.path()).canonicalFilePath() + "/Recette0.txt"; }

    // Replaces the table as the window's "Save" does: a new file renamed over the old one.
    void replaceTable(const QByteArray &table) const {
        const QString next = dir.filePath("Recette0.txt.new");
        QFile out(next);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(table);
        out.close();
        QCOMPARE(::rename(QFile::encodeName(next).constData(), QFile::encodeName(filePath()).constData()), 0);
    }

    // Rewrites the file in place, as an editor may.
    void rewriteTable(const QByteArray &table) const {
        QFile out(filePath());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(table);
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
        // Standard error is a file that the service is told is the journal's stream, as systemd tells it.
        process.setStandardErrorFile(errorFile());
        struct stat stream {};
        QFile(errorFile()).open(QIODevice::WriteOnly);
        QCOMPARE(::stat(QFile::encodeName(errorFile()).constData(), &stream), 0);
        environment.insert("JOURNAL_STREAM", QString("%1:%2").arg(stream.st_dev).arg(stream.st_ino));
        process.setProcessEnvironment(environment);
        process.start(PROGRAMMATEURD,
                      QStringList{"--port", port.isEmpty() ? board.path() : port, "--dir", dir.path()} +
                          options);
        QVERIFY(process.waitForStarted(10000));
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

    QTemporaryDir dir;
    PtyLine board;
    NotifySocket notify{dir.filePath("notify")};
    QProcess process;
};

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
        // Without a state file the mode is auto, and the journal says so.
        // As one text, so that a line missing shows which.
        QCOMPARE(run.errorLines().join(u'\n'),
                 (QStringList{"<6>No state file programmateur.state; the mode is auto.", started, "<5>" + off,
                              "<6>Stopped on SIGTERM: relay OFF."})
                     .join(u'\n'));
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

    // With WATCHDOG_USEC the switching thread pings at each boundary of the second, a second apart; an
    // interval under 2 s is pinged as well, with a warning.
    void watchdogPingsAtTheTicksPace() {
        ServiceRun three(tableOf({"|"})), short_(tableOf({"|"}));
        three.start({"WATCHDOG_USEC=3000000"});
        short_.start({"WATCHDOG_USEC=1500000"});
        for (ServiceRun *run : {&three, &short_}) {
            const auto isPing = [](const QByteArray &message) { return message == "WATCHDOG=1"; };
            qsizetype at = 0;
            for (int ping = 0; ping < 3 && at >= 0; ++ping)
                at = run->notify.waitFor(isPing, at + (ping > 0 ? 1 : 0), 5000);
            QVERIFY2(at >= 0, run->notify.texts().join('|').constData());
            std::vector<std::int64_t> pings;
            for (const NotifySocket::Message &message : run->notify.messages())
                if (isPing(message.text))
                    pings.push_back(message.wallMs);
            // One ping in each second: a tick that a busy machine holds up comes late in its second, and
            // the next one at its own boundary, so the interval itself may be short.
            for (std::size_t i = 1; i < pings.size(); ++i) {
                const std::int64_t interval = pings[i] - pings[i - 1];
                QVERIFY2(pings[i] / 1000 > pings[i - 1] / 1000 && interval < 2500,
                         QByteArray::number(interval));
            }
            QCOMPARE(run->stop(), 0);
        }
        QVERIFY(three.errorLines().filter("watchdog").isEmpty());
        QCOMPARE(short_.errorLines().filter("watchdog").size(), 1);
        QVERIFY(short_.errorLines()
                    .filter("watchdog")
                    .first()
                    .startsWith("<4>The watchdog's interval is 1500 ms: the service pings it once a second"));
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
