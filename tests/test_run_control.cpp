#include "control/run_control.h"
#include "control/scheduler.h"
#include "relay/relay_frames.h"
#include "relay/serial_port.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/failure_of.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_timer.h"
#include "tests/support/model_rig.h"
#include "tests/support/pty_line.h"
#include "tests/support/schedule_bytes.h"
#include "tests/support/tz_scope.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace programmateur;

namespace {

// Milliseconds since the epoch of a time on 15 June 2026, UTC.
std::int64_t at(int h, int mi, int s, int ms = 5) {
    using namespace std::chrono;
    const sys_days date{year{2026} / June / day{15}};
    return duration_cast<milliseconds>(date.time_since_epoch()).count() + ((h * 60LL + mi) * 60 + s) * 1000 +
           ms;
}

// The state file of an earlier run in auto: the lines on standard error are then the failures'.
const QByteArray AutoState = "auto\n";

// The model of one run, with the state file of an earlier run in auto.
struct Rig : ModelRig {
    explicit Rig(const QByteArray *file = &ScheduleFile, std::int64_t wallMs = at(10, 0, 0))
        : ModelRig(file, wallMs, &AutoState) {}
};

// Replaces the schedule file in the working directory as a save does: a new file renamed over it.
void writeFile(const QByteArray &bytes) {
    QFile out("Recette0.txt.new");
    out.open(QIODevice::WriteOnly);
    out.write(bytes);
    out.close();
    ::rename("Recette0.txt.new", ScheduleFileName);
}

// Where the board is found: a link that a replugged board takes over, as /dev/serial/by-id/ names do.
class BoardLink {
public:
    explicit BoardLink(const QTemporaryDir &dir) : path_(dir.filePath("relay-board")) {}

    QString path() const { return path_; }
    void pointAt(const PtyLine &board) const {
        QFile::remove(path_);
        QFile::link(board.path(), path_);
    }

private:
    QString path_;
};

// Writes a file in the working directory.
void writeNamed(const char *name, const QByteArray &bytes) {
    QFile out(QString::fromUtf8(name));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

} // namespace

class TestRunControl : public QObject {
    Q_OBJECT

private:
    TzScope utc_{"UTC"};

private slots:
    // The start-up sequence, then the grid's first entry: its OFF frame is the first on the line.
    void startUpWithBoardAndFile() {
        Rig rig;
        rig.startUp();
        QCOMPARE(rig.answers.dialogs, 1);
        QCOMPARE(rig.answers.dialogDevice, QStringLiteral("COM4"));
        QVERIFY(rig.answers.boxes.isEmpty());
        QVERIFY(rig.port.active());
        QCOMPARE(rig.board.sync(), Off);
        QCOMPARE(rig.control().runState(), RunState::Stopped);
        QCOMPARE(rig.shown.last(), RunState::Stopped);
        QCOMPARE(rig.scheduler().relayState(), RelayState::Off);
        QCOMPARE(rig.table().cell(1, 2), std::string("12:30:00"));
    }

    void startUpFailuresEndTheSequence_data() {
        QTest::addColumn<bool>("boardPresent");
        QTest::addColumn<bool>("filePresent");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("board absent")
            << false << true << "Could not open device /dev/ttyS249" << QByteArray();
        QTest::newRow("file absent") << true << false << OpenFailure << Off;
    }

    void startUpFailuresEndTheSequence() {
        QFETCH(bool, boardPresent);
        QFETCH(bool, filePresent);
        QFETCH(QString, box);
        QFETCH(QByteArray, line);
        Rig rig(filePresent ? &ScheduleFile : nullptr);
        if (!boardPresent)
            rig.answers.port = QStringLiteral("COM250");
        rig.startUp();
        QCOMPARE(rig.answers.boxes, QStringList{box});
        QCOMPARE(rig.port.active(), boardPresent);
        // The table keeps the headers above empty rows: a missing port keeps the file from being read.
        QCOMPARE(rig.table().rowCount(), 11);
        QCOMPARE(rig.table().cell(0, 0), std::string("D\xC3\xA9"
                                                     "but"));
        QVERIFY(rig.table().cell(0, 1).empty());
        QCOMPARE(rig.board.sync(), line);
        QCOMPARE(rig.control().runState(), RunState::Stopped);
        // Nothing retries the port of a person's start-up.
        QVERIFY(!rig.control().reconnecting());
        QVERIFY(rig.errorLines().isEmpty());
    }

    void startAndStop() {
        Rig rig;
        rig.startUp();
        rig.table().setCell(0, 3, "10:00:02");
        rig.table().setCell(1, 3, "10:00:03");
        rig.control().start();
        QCOMPARE(rig.control().runState(), RunState::Running);
        QCOMPARE(rig.shown.last(), RunState::Running);
        QCOMPARE(rig.board.sync(), Off); // start() sends nothing

        // The first tick handles only its own second, whatever came before start().
        rig.tickAt(at(10, 0, 2));
        rig.tickAt(at(10, 0, 3));
        QCOMPARE(rig.board.sync(), Off + On + Off);
        QCOMPARE(rig.history(), (QStringList{"10:00:02", "10:00:03"}));

        // Each stop() sends one OFF frame in either state, and no tick runs after it.
        rig.control().stop();
        rig.control().stop();
        rig.table().setCell(0, 4, "10:00:04");
        rig.tickAt(at(10, 0, 4));
        QCOMPARE(rig.board.sync(), Off + On + Off + Off + Off);
        QCOMPARE(rig.control().runState(), RunState::Stopped);
        QCOMPARE(rig.scheduler().relayState(), RelayState::Off);

        rig.control().gridEntered();
        QCOMPARE(rig.board.sync(), Off + On + Off + Off + Off + Off);
    }

    void saveStopsThenWrites() {
        Rig rig;
        rig.startUp();
        rig.control().start();
        QFile::remove(ScheduleFileName);
        rig.control().guard([&] { rig.control().save(); });
        QCOMPARE(rig.board.sync(), Off + Off);
        QCOMPARE(rig.control().runState(), RunState::Stopped);
        QFile saved(ScheduleFileName);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), ScheduleFile);

        // A save that fails is shown; the scheduler stays stopped.
        QFile::remove(ScheduleFileName);
        QVERIFY(QDir().mkdir(ScheduleFileName));
        rig.control().start();
        rig.control().guard([&] { rig.control().save(); });
        QCOMPARE(rig.answers.boxes, QStringList{"Unable to create file \"Recette0.txt\""});
        QCOMPARE(rig.control().runState(), RunState::Stopped);
    }

    // Closing while running at the very second a row starts: the OFF frame of the close is the last.
    void closeEndsWithOff() {
        Rig rig;
        rig.startUp();
        rig.table().setCell(0, 1, "10:00:01");
        rig.control().start();
        rig.tickAt(at(10, 0, 1));
        rig.control().close();
        rig.tickAt(at(10, 0, 1, 900));
        QCOMPARE(rig.board.sync(), Off + On + Off);
        QVERIFY(!rig.port.active());
        QVERIFY(rig.control().closed());
    }

    // "Abort" in the box of a failed start-up ends the process at once with exit code 1, a failure for
    // whoever started it, in a child process: the port was opened, and nothing reached the board.
    void abortInTheBoxSendsNothing() {
        Rig rig(nullptr);
        rig.answers.abort = true;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            rig.control().guard([&] { rig.control().startUp(); });
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1);
        QCOMPARE(rig.board.sync(), QByteArray());
    }

    // A close request while the setup dialog is open ends the start-up: the port is never opened.
    void closeDuringTheSetupDialog() {
        Rig rig;
        rig.answers.whileDialogOpen = [&] { rig.control().close(); };
        rig.startUp();
        QVERIFY(!rig.port.active());
        QCOMPARE(rig.board.sync(), QByteArray());
        QVERIFY(rig.answers.boxes.isEmpty());
    }

    // --edit: no dialog and no port. The table is loaded for a person, save() writes it, and start(),
    // the ticks and stop() switch nothing; the board stays free for the program that switches with the
    // table. A missing file is shown in the box as at any start.
    void editOpensNoPort_data() {
        QTest::addColumn<bool>("filePresent");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("file present") << true << QStringList{};
        QTest::newRow("file absent") << false << QStringList{OpenFailure};
    }

    void editOpensNoPort() {
        QFETCH(bool, filePresent);
        QFETCH(QStringList, boxes);
        Rig rig(filePresent ? &ScheduleFile : nullptr);
        StartOptions edit;
        edit.edit = true;
        rig.control().setOptions(edit);
        rig.startUp();
        QCOMPARE(rig.answers.dialogs, 0);
        QCOMPARE(rig.answers.boxes, boxes);
        QVERIFY(!rig.port.active());
        QCOMPARE(rig.table().cell(1, 2), std::string(filePresent ? "12:30:00" : ""));

        rig.table().setCell(0, 3, "10:00:02");
        rig.control().start();
        rig.tickAt(at(10, 0, 2));
        QCOMPARE(rig.history(), QStringList{"10:00:02"});
        rig.control().guard([&] { rig.control().save(); });
        QCOMPARE(rig.control().runState(), RunState::Stopped);
        QFile saved(ScheduleFileName);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("\r\n10:00:02,\r\n"));
        QCOMPARE(rig.answers.boxes, boxes);
        QCOMPARE(rig.board.sync(), QByteArray());
        QVERIFY(rig.errorLines().isEmpty());

        // Nothing holds the board: another program opens it.
        SerialPort other;
        other.device = rig.board.path();
        other.open();
        QVERIFY(other.active());
    }

    // A table that fails every tick is shown once per start(), not once a second behind its own box. With
    // a port given on the command line no box waits for a person: the failure is a line on standard error.
    void failingTickIsShownOncePerStart_data() {
        QTest::addColumn<bool>("unattended");
        QTest::newRow("error box") << false;
        QTest::newRow("--port: standard error") << true;
    }

    void failingTickIsShownOncePerStart() {
        QFETCH(bool, unattended);
        const QByteArray oneColumn = "D\xC3\xA9"
                                     "but\r\n08:00:00\r\n";
        Rig rig(&oneColumn);
        if (unattended)
            rig.control().setOptions({rig.board.path(), false, false});
        rig.startUp();
        QCOMPARE(rig.table().columnCount(), 1);
        rig.control().start();
        // The ticks go on failing while the first box is open.
        rig.answers.whileBoxOpen = [&] {
            rig.tickAt(at(10, 0, 2));
            rig.tickAt(at(10, 0, 3));
        };
        rig.tickAt(at(10, 0, 1));
        if (unattended) {
            rig.tickAt(at(10, 0, 2));
            rig.tickAt(at(10, 0, 3));
        }
        rig.tickAt(at(10, 0, 4));
        const QString failure = "Index Out of range Cell[Col=1 Row=1]";
        const QStringList &reports = unattended ? rig.errorLines() : rig.answers.boxes;
        // The line says why in words; the box has the message, which it shows with its own text.
        QCOMPARE(reports,
                 QStringList{unattended ? failure + ". The table has one column: no end times." : failure});
        QCOMPARE(unattended ? rig.answers.boxes : rig.errorLines(), QStringList());
        QCOMPARE(rig.control().runState(), RunState::Running);

        rig.control().stop();
        rig.control().start();
        rig.tickAt(at(10, 0, 5));
        QCOMPARE((unattended ? rig.errorLines() : rig.answers.boxes).size(), 2);
        QCOMPARE(rig.board.sync(), Off + Off); // the OFF frames of the Stops, nothing else
    }

    // A failure is reported even when memory ran out: in the box, or, where nothing shows boxes, as a
    // line on standard error.
    void guardSurvivesAFailedAllocation() {
        Rig rig;
        rig.control().guard([] { throw std::bad_alloc(); });
        QCOMPARE(rig.answers.boxes, QStringList{"std::bad_alloc"});

        const std::runtime_error failure("Stream write error");
        {
            const FailingAllocations failing;
            rig.control().guard([&] { throw failure; });
        }
        QCOMPARE(rig.answers.boxes, (QStringList{"std::bad_alloc", "Stream write error"}));

        // Without a person, the failure is a line of the log.
        rig.control().setReporter(nullptr);
        const QByteArray written = standardErrorOf([&] {
            const FailingAllocations failing;
            rig.control().guard([&] { throw failure; });
        });
        QCOMPARE(written, QByteArray("Stream write error.\n"));
        QCOMPARE(rig.answers.boxes.size(), 2);
    }

    // A board unplugged and plugged in again, several times, while the scheduler runs: each loss is shown
    // once, nothing goes to a board that is not back, and each board that comes back is sent the frame of
    // the relay state.
    void unpluggedBoardIsReopened() {
        Rig rig;
        const BoardLink link(rig.dir);
        link.pointAt(rig.board);
        rig.answers.port = link.path();
        rig.startUp();
        rig.control().start();
        rig.table().setCell(0, 1, "10:00:01");
        rig.table().setCell(1, 1, "10:00:03");
        rig.table().setCell(0, 2, "10:00:05");

        std::vector<std::unique_ptr<PtyLine>> boards;
        PtyLine *board = &rig.board;
        QStringList boxes;
        // The relay state is that of the last command of the ticks the board missed.
        const QByteArray frameOnReturn[] = {On, Off, On};
        for (int cycle = 0; cycle < 3; ++cycle) {
            board->closeMaster();
            boxes << "Could not write to device " + link.path();
            QTRY_COMPARE_WITH_TIMEOUT(rig.answers.boxes, boxes, 5000);
            QVERIFY(!rig.port.active());

            // Unplugged, the scheduler goes on: the relay state changes, nothing is reopened, and the port is
            // looked for again. That nothing was sent meanwhile shows on the next board's line.
            rig.tickAt(at(10, 0, 1 + 2 * cycle));
            QVERIFY(!rig.port.active());
            QVERIFY(rig.control().reconnecting());

            boards.push_back(std::make_unique<PtyLine>());
            board = boards.back().get();
            link.pointAt(*board);
            QTRY_VERIFY_WITH_TIMEOUT(rig.port.active(), 5000);
            QCOMPARE(board->sync(), frameOnReturn[cycle]);
            QCOMPARE(rig.errorLines().constLast(), "Reopened device " + link.path() + ".");
        }
        QCOMPARE(rig.errorLines().size(), 3);
        QCOMPARE(rig.control().runState(), RunState::Running);
        QCOMPARE(rig.history(), (QStringList{"10:00:01", "10:00:03", "10:00:05"}));

        rig.control().close();
        QCOMPARE(board->sync(), On + Off);
        QCOMPARE(rig.answers.boxes, boxes);
    }

    // The board goes away again while the report of its last loss is still open (a box the window shows):
    // the run control goes on looking for it, finds it again, and reports the second loss too. The window
    // shows no second box for it (test_program).
    void lossWhileItsReportIsOpenIsFoundAgain() {
        Rig rig;
        const BoardLink link(rig.dir);
        link.pointAt(rig.board);
        rig.answers.port = link.path();
        rig.startUp();
        PtyLine second;
        bool reopened = false;
        QByteArray sentToSecond;
        bool secondLossHandled = false;
        // Only records what happens while the box is open; the checks follow once it is closed.
        rig.answers.whileBoxOpen = [&] {
            link.pointAt(second);
            reopened = QTest::qWaitFor([&] { return rig.port.active(); }, 5000);
            sentToSecond = second.sync();
            second.closeMaster();
            rig.port.writeFrame(RelayOnFrame); // finds the device gone
            // The loss reaches the run control through the event loop, which it starts looking again.
            secondLossHandled = QTest::qWaitFor([&] { return rig.control().reconnecting(); }, 5000);
        };
        rig.board.closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.answers.boxes.isEmpty(), 5000);
        QVERIFY(reopened);
        QCOMPARE(sentToSecond, Off); // the relay state is off
        QVERIFY(secondLossHandled);
        QVERIFY(!rig.port.active());

        // A third board: once it is found, whatever the second loss left for the event loop has been
        // handled, and it was reported as a loss of the board.
        PtyLine third;
        link.pointAt(third);
        QTRY_VERIFY_WITH_TIMEOUT(rig.port.active(), 5000);
        QCOMPARE(third.sync(), Off);
        QCOMPARE(rig.answers.failures.size(), 2);
        for (const Failure &failure : rig.answers.failures) {
            QCOMPARE(failure.kind, FailureKind::BoardLost);
            QCOMPARE(failure.origin, FailureOrigin::Running);
        }
    }

    // A board that stops reading: the switchings and stop() go on without waiting for it, the failure is
    // reported once, in the box or, with --port, as a line, and the board that reads again gets the frame
    // of the relay state, once.
    void boardThatStopsReading_data() {
        QTest::addColumn<bool>("unattended");
        QTest::newRow("window") << false;
        QTest::newRow("--port") << true;
    }

    void boardThatStopsReading() {
        QFETCH(bool, unattended);
        Rig rig;
        if (unattended)
            rig.control().setOptions({rig.board.path(), false, false});
        rig.startUp();
        rig.control().start();
        rig.table().setCell(0, 1, "10:00:01");
        rig.table().setCell(1, 1, "10:00:02");
        rig.table().setCell(0, 2, "10:00:03");
        QCOMPARE(rig.board.sync(), Off);

        const QByteArray unread = rig.board.stopReading();
        QElapsedTimer waiting;
        waiting.start();
        for (int second = 1; second <= 3; ++second)
            rig.tickAt(at(10, 0, second));
        rig.control().stop();
        QVERIFY2(waiting.elapsed() < 2000, QByteArray::number(waiting.elapsed()));
        QCOMPARE(rig.history(), (QStringList{"10:00:01", "10:00:02", "10:00:03"}));
        QCOMPARE(rig.scheduler().relayState(), RelayState::Off);
        QVERIFY(rig.port.active());

        const QString stalled =
            "Could not write to device " + rig.board.path() +
            ": the board does not take the frames; the relay will be set when it reads again";
        const QString resumed = "Device " + rig.board.path() + " takes the frames again.";
        if (unattended)
            QTRY_COMPARE(rig.errorLines(), QStringList{stalled + "."});
        else
            QTRY_COMPARE(rig.answers.boxes, QStringList{stalled});

        rig.board.resumeReading();
        QTRY_COMPARE(rig.board.received(), Off + unread + Off);
        QTRY_COMPARE(rig.errorLines().constLast(), resumed);
        QCOMPARE(rig.board.sync(), Off + unread + Off);
        QCOMPARE(rig.errorLines(), unattended ? (QStringList{stalled + ".", resumed}) : QStringList{resumed});
        QCOMPARE(rig.answers.boxes, unattended ? QStringList{} : QStringList{stalled});
        QVERIFY(!rig.control().reconnecting());
    }

    // The board stops reading again while the report of its last stall is open (a box the window shows):
    // the second stall is reported too. The window shows no second box for it (test_program).
    void stallWhileItsReportIsOpenIsReportedAgain() {
        Rig rig;
        rig.startUp();
        bool resumed = false;
        bool secondStallHandled = false;
        // Only records what happens while the box is open; the checks follow once it is closed.
        rig.answers.whileBoxOpen = [&] {
            rig.board.resumeReading();
            resumed = QTest::qWaitFor([&] { return !rig.errorLines().isEmpty(); }, 5000);
            rig.board.stopReading();
            rig.port.writeFrame(RelayOnFrame);
            // The report of that stall is queued before this marker.
            QMetaObject::invokeMethod(
                &rig.control(), [&] { secondStallHandled = true; }, Qt::QueuedConnection);
            secondStallHandled = QTest::qWaitFor([&] { return secondStallHandled; }, 5000);
        };
        rig.board.stopReading();
        rig.port.writeFrame(RelayOffFrame);
        QTRY_COMPARE(rig.answers.boxes.size(), 2);
        QVERIFY(resumed);
        QVERIFY(secondStallHandled);
        for (const Failure &failure : rig.answers.failures)
            QCOMPARE(failure.kind, FailureKind::BoardStalled);
        QCOMPARE(rig.errorLines(), QStringList{"Device " + rig.board.path() + " takes the frames again."});
    }

    // Closing with a board that does not read takes no longer than a write may wait: the port is closed.
    // The close sequence ends within its bound whatever the board does, with the relay state OFF; an OFF
    // frame the board did not take is said to be lost, as a warning, since the relay may still be ON.
    void closeSaysWhatBecameOfTheOffFrame_data() {
        QTest::addColumn<QString>("board");
        QTest::addColumn<int>("outcome");
        QTest::newRow("reads") << "reads" << int(RunControl::CloseOutcome::OffSent);
        QTest::newRow("stops reading") << "stops reading" << int(RunControl::CloseOutcome::OffDiscarded);
        QTest::newRow("XOFF") << "XOFF" << int(RunControl::CloseOutcome::OffDiscarded);
    }

    void closeSaysWhatBecameOfTheOffFrame() {
        QFETCH(QString, board);
        QFETCH(int, outcome);
        Rig rig;
        rig.port.flowControl = FlowControl::SoftwareFlowControl;
        rig.startUp();
        rig.control().start();
        rig.table().setCell(0, 1, "10:00:01");
        rig.tickAt(at(10, 0, 1));
        QCOMPARE(rig.scheduler().relayState(), RelayState::On);
        if (board == "stops reading")
            rig.board.stopReading();
        else if (board == "XOFF")
            rig.board.deliver("\x13");
        QElapsedTimer closing;
        closing.start();
        QCOMPARE(int(rig.control().close()), outcome);
        QVERIFY2(closing.elapsed() < 1000, QByteArray::number(closing.elapsed()));
        QVERIFY(!rig.port.active());
        QVERIFY(rig.control().closed());
        QCOMPARE(rig.scheduler().relayState(), RelayState::Off);
        const QString lost = "Could not send the OFF frame to device " + rig.board.path() +
                             ": the board did not take it; the relay may still be ON.";
        QCOMPARE(rig.errorLines().contains(lost), outcome == int(RunControl::CloseOutcome::OffDiscarded));
    }

    // --port: no setup dialog and no box; failures go to standard error, a missing board is opened once it
    // appears, and the table is loaded meanwhile.
    void portGivenOnTheCommandLine() {
        Rig rig;
        const BoardLink link(rig.dir);
        rig.control().setOptions({link.path(), false, false});
        rig.startUp();
        QCOMPARE(rig.answers.dialogs, 0);
        QVERIFY(rig.answers.boxes.isEmpty());
        QCOMPARE(rig.errorLines(),
                 QStringList{"Could not open device " + link.path() + ". No such file or directory."});
        QCOMPARE(rig.port.device, link.path());
        QCOMPARE(rig.port.baudRate, BaudRate::Baud9600);
        QCOMPARE(rig.table().cell(1, 2), std::string("12:30:00"));
        QCOMPARE(rig.control().runState(), RunState::Stopped);

        QVERIFY(!rig.port.active());
        QVERIFY(rig.control().reconnecting());
        link.pointAt(rig.board);
        QTRY_VERIFY_WITH_TIMEOUT(rig.port.active(), 5000);
        QCOMPARE(rig.board.sync(), Off);

        // A loss is a line too.
        rig.board.closeMaster();
        QTRY_COMPARE_WITH_TIMEOUT(rig.errorLines().size(), 3, 5000);
        QCOMPARE(rig.errorLines().at(2), "Could not write to device " + link.path() + ".");
        QVERIFY(rig.answers.boxes.isEmpty());
    }

    void missingFileWithPortIsALine() {
        Rig rig(nullptr);
        rig.control().setOptions({rig.board.path(), false, false});
        rig.startUp();
        // The line names the file's full path and the reason.
        QCOMPARE(rig.errorLines(),
                 QStringList{OpenFailure + ". " + QDir::current().absoluteFilePath("Recette0.txt") +
                             ": No such file or directory."});
        QVERIFY(rig.answers.boxes.isEmpty());
        QCOMPARE(rig.board.sync(), Off);
    }

    // --start: start() runs once the start-up is done, and the relay is set as the table's last day left it.
    // The first frame on the line is that state, with no OFF before an ON; without --start it is the OFF
    // of the grid's first entry.
    void startGivenOnTheCommandLine_data() {
        QTest::addColumn<bool>("start");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("state");
        QTest::newRow("inside a period: ON alone") << true << ScheduleHeader + "08:00:00,12:00:00\r\n"
                                                   << On << int(RelayState::On);
        QTest::newRow("after a period: one OFF") << true << ScheduleHeader + "08:00:00,09:00:00\r\n"
                                                 << Off << int(RelayState::Off);
        QTest::newRow("no time in the table: one OFF") << true << ScheduleHeader + ",\r\n"
                                                       << Off << int(RelayState::Off);
        QTest::newRow("one column: one OFF") << true
                                             << QByteArray("D\xC3\xA9"
                                                           "but\r\n08:00:00\r\n")
                                             << Off << int(RelayState::Off);
        QTest::newRow("without --start: the grid entry's OFF")
            << false << ScheduleHeader + "08:00:00,12:00:00\r\n"
            << Off << int(RelayState::Off);
    }

    void startGivenOnTheCommandLine() {
        QFETCH(bool, start);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, line);
        QFETCH(int, state);
        Rig rig(&file);
        rig.control().setOptions({rig.board.path(), start, false});
        rig.startUp();
        QCOMPARE(rig.control().runState(), start ? RunState::Running : RunState::Stopped);
        QCOMPARE(rig.shown.last(), rig.control().runState());
        QCOMPARE(rig.board.sync(), line);
        QCOMPARE(int(rig.scheduler().relayState()), state);
        QVERIFY(rig.history().isEmpty());
        QVERIFY(rig.errorLines().isEmpty());

        // Once started, every stop() sends its OFF frame again.
        rig.control().stop();
        QCOMPARE(rig.board.sync(), line + Off);
    }

    // A reload in the very second of a switching, of the old table, the new one or both, before or after
    // that second's tick: no switching is missed or doubled, and the relay ends as the new table leaves
    // it. The tick of a second that has begun may still be on its way when the reload runs.
    void reloadInTheSecondOfASwitching_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("tickFirst");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("history");
        const QStringList eight{"08:00:00"};
        const struct {
            const char *name;
            QByteArray before, after, lineTickFirst, lineTickAfter;
            QStringList historyTickFirst, historyTickAfter;
        } cases[] = {
            {"both switch ON", "08:00:00,09:00:00", "08:00:00,10:00:00", On, On, eight, eight},
            {"only the new one switches ON", "07:00:00,07:30:00", "08:00:00,09:00:00", On, On, {}, eight},
            {"only the old one switches ON",
             "08:00:00,09:00:00",
             "07:00:00,07:30:00",
             On + Off,
             {},
             eight,
             {}},
            {"both switch OFF", "07:00:00,08:00:00", "06:00:00,08:00:00", Off, Off, eight, eight},
        };
        for (const auto &c : cases) {
            QTest::addRow("%s, after its tick", c.name)
                << c.before << c.after << true << c.lineTickFirst << c.historyTickFirst;
            QTest::addRow("%s, before its tick", c.name)
                << c.before << c.after << false << c.lineTickAfter << c.historyTickAfter;
        }
    }

    void reloadInTheSecondOfASwitching() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(bool, tickFirst);
        QFETCH(QByteArray, line);
        QFETCH(QStringList, history);
        const QByteArray file = ScheduleHeader + before + "\r\n";
        Rig rig(&file, at(7, 59, 59));
        rig.control().setOptions({rig.board.path(), true, false});
        rig.startUp();
        const QByteArray resumed = rig.board.sync();
        QCOMPARE(resumed.size(), 4);

        writeFile(ScheduleHeader + after + "\r\n");
        if (tickFirst) {
            rig.tickAt(at(8, 0, 0));
            rig.clock.advance(400);
            QVERIFY(rig.control().reload());
        } else {
            rig.clock.advance(at(8, 0, 0, 1) - rig.clock.wall);
            QVERIFY(rig.control().reload());
            rig.timer.fire(); // the tick of 08:00:00, delivered after the reload
        }
        rig.tickAt(at(8, 0, 1));
        QCOMPARE(rig.board.sync(), resumed + line);
        QCOMPARE(rig.history(), history);
        QCOMPARE(rig.table().cell(1, 1), after.mid(9).toStdString());
        QVERIFY(rig.errorLines().isEmpty());
    }

    // A run begun by start() handles no second before its first tick: a reload before that tick, in the
    // second of a switching, acts on that second once.
    void reloadBeforeTheFirstTickOfAStart() {
        const QByteArray file = ScheduleHeader + "08:00:00,09:00:00\r\n";
        Rig rig(&file, at(7, 59, 59));
        rig.startUp();
        rig.clock.advance(500);
        rig.control().start();
        QCOMPARE(rig.board.sync(), Off);
        writeFile(ScheduleHeader + "08:00:00,10:00:00\r\n");
        rig.clock.advance(at(8, 0, 0, 1) - rig.clock.wall);
        QVERIFY(rig.control().reload());
        rig.timer.fire(); // the first tick, delivered after the reload
        rig.tickAt(at(8, 0, 1));
        QCOMPARE(rig.board.sync(), Off + On);
        QCOMPARE(rig.history(), QStringList{"08:00:00"});
    }

    // A reload reads the file as the start-up does, into a table of its own: it loads exactly what a
    // restart would, and a failure leaves the table in place. A file that leaves the table as it was
    // changes nothing; a stopped run sends nothing.
    void reloadReadsTheFileAsTheStartUpDoes() {
        const QByteArray file =
            ScheduleHeader.chopped(2) + ",Note\r\n07:00:00,09:00:00,x\r\n08:00:00,12:00:00\r\n";
        Rig rig(&file, at(10, 0, 0));
        rig.control().setOptions({rig.board.path(), false, false});
        rig.startUp();
        QCOMPARE(rig.board.sync(), Off);
        QVERIFY(!rig.control().reload());

        // Fewer fields than before: the cells without one are empty, as after a restart.
        writeFile(ScheduleHeader + "06:00:00\r\n");
        QVERIFY(rig.control().reload());
        ScheduleTable restarted;
        restarted.writeHeaders();
        loadScheduleFile(restarted);
        QVERIFY(rig.table() == restarted);
        QCOMPARE(rig.table().rowCount(), 2);
        QCOMPARE(rig.table().columnCount(), 2);
        QVERIFY(rig.table().cell(1, 1).empty());
        QCOMPARE(rig.board.sync(), Off); // stopped: nothing sent
        QVERIFY(!rig.control().reload());
    }

    void failedReloadKeepsTheTable_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("a directory") << "directory";
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("a link to nothing") << "dangling link";
    }

    void failedReloadKeepsTheTable() {
        QFETCH(QString, kind);
        Rig rig(&ScheduleFile, at(8, 45, 0));
        rig.control().setOptions({rig.board.path(), true, false});
        rig.startUp();
        QCOMPARE(rig.board.sync(), On);
        const ScheduleTable loaded = rig.table();
        QVERIFY(QFile::remove(ScheduleFileName));
        if (kind == "directory")
            QVERIFY(QDir().mkdir(ScheduleFileName));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(ScheduleFileName, 0600), 0);
        else if (kind == "dangling link")
            QVERIFY(QFile::link("nowhere", ScheduleFileName));
        QCOMPARE(failureOf([&] { rig.control().reload(); }), OpenFailure);
        QVERIFY(rig.table() == loaded);
        // The table in place goes on switching.
        rig.tickAt(at(9, 0, 0));
        QCOMPARE(rig.board.sync(), On + Off);
        QCOMPARE(rig.history(), QStringList{"09:00:00"});
    }

    // A table that fails its ticks, loaded by a reload, has its failure reported once again.
    void reloadedTableReportsItsFailureOnce() {
        Rig rig(&ScheduleFile, at(10, 0, 0));
        rig.control().setOptions({rig.board.path(), true, false});
        rig.startUp();
        const QByteArray header = "D\xC3\xA9"
                                  "but\r\n";
        writeFile(header + "08:00:00\r\n");
        QVERIFY(rig.control().reload());
        rig.tickAt(at(10, 0, 1));
        writeFile(header + "08:00:00\r\n09:00:00\r\n");
        QVERIFY(rig.control().reload());
        rig.tickAt(at(10, 0, 2));
        rig.tickAt(at(10, 0, 3));
        QCOMPARE(
            rig.errorLines(),
            QStringList(2, "Index Out of range Cell[Col=1 Row=1]. The table has one column: no end times."));
        QCOMPARE(rig.board.sync(),
                 Off); // the resume's, then nothing: a table without end cells leaves it OFF
    }

    // Every driven relay, in relay order: the resume of --start, a second at which three relays switch,
    // the stop and the close. A relay without a file gets no frame.
    void everyDrivenRelayInRelayOrder() {
        const TzScope utc("UTC");
        const QByteArray first = ScheduleHeader + "08:00:00,10:00:05\r\n";
        Rig rig(&first, at(10, 0, 0));
        writeNamed("Recette2.txt", ScheduleHeader + "09:00:00,10:00:05\r\n");
        writeNamed("Recette7.txt", ScheduleHeader + "07:00:00,08:00:00\r\n10:00:05,11:00:00\r\n");
        rig.control().setOptions({rig.board.path(), true, false});
        rig.startUp();
        QCOMPARE(rig.newFrames(), QStringLiteral("ON 3:ON 8:OFF"));
        QCOMPARE(rig.model->schedule().relays(), (std::vector<int>{1, 3, 8}));
        rig.tickAt(at(10, 0, 5));
        QCOMPARE(rig.newFrames(), QStringLiteral("OFF 3:OFF 8:ON"));
        QCOMPARE(rig.history(), (QStringList{"10:00:05 relay 1", "10:00:05 relay 3", "10:00:05 relay 8"}));
        rig.control().stop();
        QCOMPARE(rig.newFrames(), QStringLiteral("OFF 3:OFF 8:OFF"));
        rig.control().start();
        rig.control().setMode(OverrideMode::On, 3);
        QCOMPARE(rig.newFrames(), QStringLiteral("3:ON"));
        QCOMPARE(rig.control().close(), RunControl::CloseOutcome::OffSent);
        QCOMPARE(rig.board.sync().right(12), Off + QByteArray::fromHex("A00300A3A00800A8"));
    }

    // Relays that come and go at a reload: a file that appears is driven and set as its table leaves it;
    // one that is gone gets one OFF frame and nothing after; a holiday off today sets every relay OFF.
    void reloadFollowsTheFilesOfEveryRelay_data() {
        QTest::addColumn<QByteArray>("relay2Before"); // empty: no file
        QTest::addColumn<QByteArray>("relay2After");
        QTest::addColumn<QByteArray>("holidays"); // empty: no file
        QTest::addColumn<QString>("frames");
        QTest::addColumn<QString>("later"); // the frames of the tick at 11:00:00
        const QByteArray on = ScheduleHeader + "08:00:00,11:00:00\r\n";
        QTest::newRow("a file that appears") << QByteArray() << on << QByteArray() << "2:ON"
                                             << "OFF 2:OFF";
        QTest::newRow("a file that is gone") << on << QByteArray() << QByteArray() << "2:OFF"
                                             << "OFF";
        QTest::newRow("a day off") << on << on << QByteArray("2026-06-15,2026-06-15,off\n") << "OFF 2:OFF"
                                   << "";
        QTest::newRow("a day off that is over") << on << on << QByteArray("2026-06-14,2026-06-14,off\n") << ""
                                                << "OFF 2:OFF";
    }

    void reloadFollowsTheFilesOfEveryRelay() {
        QFETCH(QByteArray, relay2Before);
        QFETCH(QByteArray, relay2After);
        QFETCH(QByteArray, holidays);
        QFETCH(QString, frames);
        QFETCH(QString, later);
        const TzScope utc("UTC");
        const QByteArray first = ScheduleHeader + "08:00:00,11:00:00\r\n";
        Rig rig(&first, at(10, 0, 0));
        if (!relay2Before.isEmpty())
            writeNamed("Recette1.txt", relay2Before);
        rig.control().setOptions({rig.board.path(), true, false});
        rig.startUp();
        (void)rig.newFrames();
        if (relay2After.isEmpty())
            QVERIFY(QFile::remove("Recette1.txt"));
        else if (relay2After != relay2Before)
            writeNamed("Recette1.txt", relay2After);
        if (!holidays.isEmpty())
            writeNamed("Vacances.txt", holidays);
        rig.tickAt(at(10, 0, 1));
        QVERIFY(rig.control().reload());
        QCOMPARE(rig.newFrames(), frames);
        rig.tickAt(at(11, 0, 0));
        QCOMPARE(rig.newFrames(), later);
        QVERIFY(rig.errorLines().isEmpty());
    }

    // A relay taken into use in the window has its file written at the save; the file of a driven relay
    // whose table was not edited is left as it is.
    void saveWritesTheFileOfARelayTakenIntoUse() {
        Rig rig;
        const QByteArray second = ScheduleHeader + "08:00:00,09:00:00,1-5\r\n";
        writeNamed("Recette1.txt", second);
        rig.startUp();
        struct stat before {};
        QCOMPARE(::stat("Recette1.txt", &before), 0);
        rig.control().addRelay(3);
        QVERIFY(rig.model->schedule().isDriven(3));
        rig.model->table(3).setCell(0, 1, "07:00:00");
        rig.control().guard([&] { rig.control().save(); });
        QVERIFY(rig.answers.boxes.isEmpty());
        QFile saved("Recette2.txt");
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), ScheduleHeader + "07:00:00,\r\n" + QByteArray(",\r\n").repeated(9));
        struct stat after {};
        QCOMPARE(::stat("Recette1.txt", &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(!rig.control().tableEdited());
    }

    // The resume after three days off finds the state a table with days left: a start on Friday, seen on
    // Monday.
    void resumeAfterThreeDaysOff() {
        const TzScope utc("UTC");
        // 15 June 2026 is a Monday.
        const QByteArray file = ScheduleHeader.chopped(2) + ",Jours\r\n08:00:00,,5\r\n";
        Rig rig(&file, at(10, 0, 0));
        rig.control().setOptions({rig.board.path(), true, false});
        rig.startUp();
        QCOMPARE(rig.newFrames(), QStringLiteral("ON"));
        QCOMPARE(rig.model->schedule().lastSwitching(1, at(10, 0, 0) / 1000)->utcSecond,
                 at(8, 0, 0) / 1000 - std::int64_t{3} * 24 * 3600);
    }
};

QTEST_GUILESS_MAIN(TestRunControl)
#include "test_run_control.moc"
