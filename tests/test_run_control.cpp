#include "control/history.h"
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
std::int64_t At(int h, int mi, int s, int ms = 5) {
    using namespace std::chrono;
    const sys_days date{year{2026} / June / day{15}};
    return duration_cast<milliseconds>(date.time_since_epoch()).count() + ((h * 60LL + mi) * 60 + s) * 1000 +
           ms;
}

// Answers the setup dialog and the error boxes as a person would, keeping what was asked.
struct TAnswers {
    // The port typed in the setup dialog before "OK"; none for "Cancel".
    std::optional<QString> Port;
    // "Abort" ends the process: only a child process chooses it.
    bool Abort = false;
    // Runs while a box is open, as the event loop goes on behind a modal box.
    std::function<void()> WhileBoxOpen;

    int Dialogs = 0;
    QString DialogDevice;
    QStringList Boxes;
};

// The model of one run in a fresh working directory, with a pseudo-terminal as the board, a fake clock
// and a timer that ticks when told to. What the run control writes to standard error is kept.
struct Rig {
    explicit Rig(const QByteArray *file = &ScheduleFile, std::int64_t wallMs = At(10, 0, 0)) {
        QDir::setCurrent(dir.path());
        if (file) {
            QFile out(ScheduleFileName);
            out.open(QIODevice::WriteOnly);
            out.write(*file);
        }
        // The state file of an earlier run in auto: the lines on standard error are then the failures'.
        QFile stateFile(ModeFileName);
        stateFile.open(QIODevice::WriteOnly);
        stateFile.write("auto\n");
        stateFile.close();
        clock.wallMs = wallMs;
        scheduler.SetLocaleItems({true, ':'});
        QObject::connect(&control, &TRunControl::ErrorBoxNeeded, &control, [this](const QString &message) {
            answers.Boxes << message;
            if (answers.WhileBoxOpen)
                std::exchange(answers.WhileBoxOpen, nullptr)();
            if (answers.Abort)
                control.Abort();
        });
        QObject::connect(&control, &TRunControl::RunStateChanged, &control,
                         [this](TRunState state) { shown << state; });
        QObject::connect(&scheduler, &TScheduler::HistoryAppended, &history, &THistory::Append);
        control.ReconnectIntervalMs = 5;
        answers.Port = board.Path();
    }
    ~Rig() { QDir::setCurrent(oldDir); }

    // The setup dialog, as the person of answers fills it in.
    TSetupDialog SetupDialog() {
        return [this](TSerialSettings &settings) {
            ++answers.Dialogs;
            answers.DialogDevice = settings.Device;
            if (!answers.Port)
                return false;
            settings.Device = *answers.Port;
            return true;
        };
    }

    // The window's first activation: the start-up sequence, then the grid's first entry, then what
    // follows the start-up.
    void StartUp() { StartUp(SetupDialog()); }
    void StartUp(const TSetupDialog &dialog) {
        control.Guard([&] { control.StartUp(dialog); });
        control.Guard([this] { control.GridEntered(); });
        control.Guard([this] { control.AfterStartUp(); });
    }

    // A tick at the given wall-clock time.
    void TickAt(std::int64_t wallMs) {
        clock.Advance(wallMs - clock.wallMs);
        timer.Fire();
    }

    QStringList History() const { return history.Lines(); }

    QStringList ErrorLines() const { return errors.Lines(); }

    const TStandardErrorCapture errors;
    const QString oldDir = QDir::currentPath();
    QTemporaryDir dir;
    TPtyLine board;
    TFakeClock clock;
    TScheduleTable table;
    TSerialPort port;
    TLocalZone zone;
    TScheduler scheduler{table, port, clock, zone};
    TFakeTimer timer;
    TRunControl control{table, port, scheduler, timer};
    THistory history;
    TAnswers answers;
    QList<TRunState> shown;
};

// Replaces the schedule file in the working directory as a save does: a new file renamed over it.
void WriteFile(const QByteArray &bytes) {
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

    QString Path() const { return path_; }
    void PointAt(const TPtyLine &board) const {
        QFile::remove(path_);
        QFile::link(board.Path(), path_);
    }

private:
    QString path_;
};

} // namespace

class TestRunControl : public QObject {
    Q_OBJECT

private:
    TzScope utc_{"UTC"};

private slots:
    // The start-up sequence, then the grid's first entry: its OFF frame is the first on the line.
    void startUpWithBoardAndFile() {
        Rig rig;
        rig.StartUp();
        QCOMPARE(rig.answers.Dialogs, 1);
        QCOMPARE(rig.answers.DialogDevice, QStringLiteral("COM4"));
        QVERIFY(rig.answers.Boxes.isEmpty());
        QVERIFY(rig.port.Active());
        QCOMPARE(rig.board.Sync(), Off);
        QCOMPARE(rig.control.RunState(), TRunState::Stopped);
        QCOMPARE(rig.shown.last(), TRunState::Stopped);
        QCOMPARE(rig.scheduler.RelayState(), TRelayState::Off);
        QCOMPARE(rig.table.Cells(1, 2), std::string("12:30:00"));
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
            rig.answers.Port = QStringLiteral("COM250");
        rig.StartUp();
        QCOMPARE(rig.answers.Boxes, QStringList{box});
        QCOMPARE(rig.port.Active(), boardPresent);
        // The table keeps the headers above empty rows: a missing port keeps the file from being read.
        QCOMPARE(rig.table.RowCount(), 11);
        QCOMPARE(rig.table.Cells(0, 0), std::string("D\xC3\xA9"
                                                    "but"));
        QVERIFY(rig.table.Cells(0, 1).empty());
        QCOMPARE(rig.board.Sync(), line);
        QCOMPARE(rig.control.RunState(), TRunState::Stopped);
        // Nothing retries the port of a person's start-up.
        QVERIFY(!rig.control.Reconnecting());
        QVERIFY(rig.ErrorLines().isEmpty());
    }

    void startAndStop() {
        Rig rig;
        rig.StartUp();
        rig.table.SetCells(0, 3, "10:00:02");
        rig.table.SetCells(1, 3, "10:00:03");
        rig.control.Start();
        QCOMPARE(rig.control.RunState(), TRunState::Running);
        QCOMPARE(rig.shown.last(), TRunState::Running);
        QCOMPARE(rig.board.Sync(), Off); // Start sends nothing

        // The first tick handles only its own second, whatever came before the Start.
        rig.TickAt(At(10, 0, 2));
        rig.TickAt(At(10, 0, 3));
        QCOMPARE(rig.board.Sync(), Off + On + Off);
        QCOMPARE(rig.History(), (QStringList{"10:00:02", "10:00:03"}));

        // Stop sends one OFF frame in either state, and no tick runs after it.
        rig.control.Stop();
        rig.control.Stop();
        rig.table.SetCells(0, 4, "10:00:04");
        rig.TickAt(At(10, 0, 4));
        QCOMPARE(rig.board.Sync(), Off + On + Off + Off + Off);
        QCOMPARE(rig.control.RunState(), TRunState::Stopped);
        QCOMPARE(rig.scheduler.RelayState(), TRelayState::Off);

        rig.control.GridEntered();
        QCOMPARE(rig.board.Sync(), Off + On + Off + Off + Off + Off);
    }

    void saveStopsThenWrites() {
        Rig rig;
        rig.StartUp();
        rig.control.Start();
        QFile::remove(ScheduleFileName);
        rig.control.Guard([&] { rig.control.Save(); });
        QCOMPARE(rig.board.Sync(), Off + Off);
        QCOMPARE(rig.control.RunState(), TRunState::Stopped);
        QFile saved(ScheduleFileName);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), ScheduleFile);

        // A save that fails is shown; the scheduler stays stopped.
        QFile::remove(ScheduleFileName);
        QVERIFY(QDir().mkdir(ScheduleFileName));
        rig.control.Start();
        rig.control.Guard([&] { rig.control.Save(); });
        QCOMPARE(rig.answers.Boxes, QStringList{"Unable to create file \"Recette0.txt\""});
        QCOMPARE(rig.control.RunState(), TRunState::Stopped);
    }

    // Closing while running at the very second a row starts: the OFF frame of the close is the last.
    void closeEndsWithOff() {
        Rig rig;
        rig.StartUp();
        rig.table.SetCells(0, 1, "10:00:01");
        rig.control.Start();
        rig.TickAt(At(10, 0, 1));
        rig.control.Close();
        rig.TickAt(At(10, 0, 1, 900));
        QCOMPARE(rig.board.Sync(), Off + On + Off);
        QVERIFY(!rig.port.Active());
        QVERIFY(rig.control.Closed());
    }

    // "Abort" in the box of a failed start-up ends the process at once with exit code 0, in a child
    // process: the port was opened, and nothing reached the board.
    void abortInTheBoxSendsNothing() {
        Rig rig(nullptr);
        rig.answers.Abort = true;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            rig.control.Guard([&] { rig.control.StartUp(rig.SetupDialog()); });
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(rig.board.Sync(), QByteArray());
    }

    // A close request while the setup dialog is open ends the start-up: the port is never opened.
    void closeDuringTheSetupDialog() {
        Rig rig;
        rig.StartUp([&](TSerialSettings &settings) {
            settings.Device = rig.board.Path();
            rig.control.Close();
            return true;
        });
        QVERIFY(!rig.port.Active());
        QCOMPARE(rig.board.Sync(), QByteArray());
        QVERIFY(rig.answers.Boxes.isEmpty());
    }

    // --edit: no dialog and no port. The table is loaded for a person, Save writes it, and Start, the
    // ticks and Stop switch nothing; the board stays free for the program that switches with the table. A
    // missing file is shown in the box as at any start.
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
        TStartOptions edit;
        edit.Edit = true;
        rig.control.SetOptions(edit);
        rig.StartUp();
        QCOMPARE(rig.answers.Dialogs, 0);
        QCOMPARE(rig.answers.Boxes, boxes);
        QVERIFY(!rig.port.Active());
        QCOMPARE(rig.table.Cells(1, 2), std::string(filePresent ? "12:30:00" : ""));

        rig.table.SetCells(0, 3, "10:00:02");
        rig.control.Start();
        rig.TickAt(At(10, 0, 2));
        QCOMPARE(rig.History(), QStringList{"10:00:02"});
        rig.control.Guard([&] { rig.control.Save(); });
        QCOMPARE(rig.control.RunState(), TRunState::Stopped);
        QFile saved(ScheduleFileName);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("\r\n10:00:02,\r\n"));
        QCOMPARE(rig.answers.Boxes, boxes);
        QCOMPARE(rig.board.Sync(), QByteArray());
        QVERIFY(rig.ErrorLines().isEmpty());

        // Nothing holds the board: another program opens it.
        TSerialPort other;
        other.Device = rig.board.Path();
        other.Open();
        QVERIFY(other.Active());
    }

    // A table that fails every tick is shown once per Start, not once a second behind its own box. With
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
            rig.control.SetOptions({rig.board.Path(), false, false, {}});
        rig.StartUp();
        QCOMPARE(rig.table.ColCount(), 1);
        rig.control.Start();
        // The ticks go on failing while the first box is open.
        rig.answers.WhileBoxOpen = [&] {
            rig.TickAt(At(10, 0, 2));
            rig.TickAt(At(10, 0, 3));
        };
        rig.TickAt(At(10, 0, 1));
        if (unattended) {
            rig.TickAt(At(10, 0, 2));
            rig.TickAt(At(10, 0, 3));
        }
        rig.TickAt(At(10, 0, 4));
        const QString failure = "Index Out of range Cell[Col=1 Row=1]";
        const QStringList &reports = unattended ? rig.ErrorLines() : rig.answers.Boxes;
        QCOMPARE(reports, QStringList{unattended ? failure + "." : failure});
        QCOMPARE(unattended ? rig.answers.Boxes : rig.ErrorLines(), QStringList());
        QCOMPARE(rig.control.RunState(), TRunState::Running);

        rig.control.Stop();
        rig.control.Start();
        rig.TickAt(At(10, 0, 5));
        QCOMPARE((unattended ? rig.ErrorLines() : rig.answers.Boxes).size(), 2);
        QCOMPARE(rig.board.Sync(), Off + Off); // the OFF frames of the Stops, nothing else
    }

    // A failure is reported even when memory ran out: in the box, or, where nothing shows boxes, as a
    // line on standard error.
    void guardSurvivesAFailedAllocation() {
        Rig rig;
        rig.control.Guard([] { throw std::bad_alloc(); });
        QCOMPARE(rig.answers.Boxes, QStringList{"std::bad_alloc"});

        const std::runtime_error failure("Stream write error");
        {
            const TFailingAllocations failing;
            rig.control.Guard([&] { throw failure; });
        }
        QCOMPARE(rig.answers.Boxes, (QStringList{"std::bad_alloc", "Stream write error"}));

        QObject::disconnect(&rig.control, &TRunControl::ErrorBoxNeeded, nullptr, nullptr);
        const QByteArray written = StandardErrorOf([&] {
            const TFailingAllocations failing;
            rig.control.Guard([&] { throw failure; });
        });
        QCOMPARE(written, QByteArray("Stream write error.\n"));
        QCOMPARE(rig.answers.Boxes.size(), 2);
    }

    // A board unplugged and plugged in again, several times, while the scheduler runs: each loss is shown
    // once, nothing goes to a board that is not back, and each board that comes back is sent the frame of
    // the relay state.
    void unpluggedBoardIsReopened() {
        Rig rig;
        const BoardLink link(rig.dir);
        link.PointAt(rig.board);
        rig.answers.Port = link.Path();
        rig.StartUp();
        rig.control.Start();
        rig.table.SetCells(0, 1, "10:00:01");
        rig.table.SetCells(1, 1, "10:00:03");
        rig.table.SetCells(0, 2, "10:00:05");

        std::vector<std::unique_ptr<TPtyLine>> boards;
        TPtyLine *board = &rig.board;
        QStringList boxes;
        // The relay state is that of the last command of the ticks the board missed.
        const QByteArray frameOnReturn[] = {On, Off, On};
        for (int cycle = 0; cycle < 3; ++cycle) {
            board->CloseMaster();
            boxes << "Could not write to device " + link.Path();
            QTRY_COMPARE_WITH_TIMEOUT(rig.answers.Boxes, boxes, 5000);
            QVERIFY(!rig.port.Active());

            // Unplugged, the scheduler goes on: the relay state changes, nothing is reopened, and the port is
            // looked for again. That nothing was sent meanwhile shows on the next board's line.
            rig.TickAt(At(10, 0, 1 + 2 * cycle));
            QVERIFY(!rig.port.Active());
            QVERIFY(rig.control.Reconnecting());

            boards.push_back(std::make_unique<TPtyLine>());
            board = boards.back().get();
            link.PointAt(*board);
            QTRY_VERIFY_WITH_TIMEOUT(rig.port.Active(), 5000);
            QCOMPARE(board->Sync(), frameOnReturn[cycle]);
            QCOMPARE(rig.ErrorLines().constLast(), "Reopened device " + link.Path() + ".");
        }
        QCOMPARE(rig.ErrorLines().size(), 3);
        QCOMPARE(rig.control.RunState(), TRunState::Running);
        QCOMPARE(rig.History(), (QStringList{"10:00:01", "10:00:03", "10:00:05"}));

        rig.control.Close();
        QCOMPARE(board->Sync(), On + Off);
        QCOMPARE(rig.answers.Boxes, boxes);
    }

    // The board goes away again while the box of its last loss is still open: no second box.
    void lossWhileItsBoxIsOpenGivesNoSecondBox() {
        Rig rig;
        const BoardLink link(rig.dir);
        link.PointAt(rig.board);
        rig.answers.Port = link.Path();
        rig.StartUp();
        TPtyLine second;
        bool reopened = false;
        QByteArray sentToSecond;
        bool secondLossHandled = false;
        // Only records what happens while the box is open; the checks follow once it is closed.
        rig.answers.WhileBoxOpen = [&] {
            link.PointAt(second);
            reopened = QTest::qWaitFor([&] { return rig.port.Active(); }, 5000);
            sentToSecond = second.Sync();
            second.CloseMaster();
            rig.port.WriteData(RelayOnFrame); // finds the device gone
            // The loss reaches the run control through the event loop, which it starts looking again.
            secondLossHandled = QTest::qWaitFor([&] { return rig.control.Reconnecting(); }, 5000);
        };
        rig.board.CloseMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.answers.Boxes.isEmpty(), 5000);
        QVERIFY(reopened);
        QCOMPARE(sentToSecond, Off); // the relay state is off
        QVERIFY(secondLossHandled);
        QVERIFY(!rig.port.Active());

        // A third board: once it is found, whatever the second loss left for the event loop has been
        // handled, and it brought no second box.
        TPtyLine third;
        link.PointAt(third);
        QTRY_VERIFY_WITH_TIMEOUT(rig.port.Active(), 5000);
        QCOMPARE(third.Sync(), Off);
        QCOMPARE(rig.answers.Boxes.size(), 1);
    }

    // A board that stops reading: the switchings and Stop go on without waiting for it, the failure is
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
            rig.control.SetOptions({rig.board.Path(), false, false, {}});
        rig.StartUp();
        rig.control.Start();
        rig.table.SetCells(0, 1, "10:00:01");
        rig.table.SetCells(1, 1, "10:00:02");
        rig.table.SetCells(0, 2, "10:00:03");
        QCOMPARE(rig.board.Sync(), Off);

        const QByteArray unread = rig.board.StopReading();
        QElapsedTimer waiting;
        waiting.start();
        for (int second = 1; second <= 3; ++second)
            rig.TickAt(At(10, 0, second));
        rig.control.Stop();
        QVERIFY2(waiting.elapsed() < 2000, QByteArray::number(waiting.elapsed()));
        QCOMPARE(rig.History(), (QStringList{"10:00:01", "10:00:02", "10:00:03"}));
        QCOMPARE(rig.scheduler.RelayState(), TRelayState::Off);
        QVERIFY(rig.port.Active());

        const QString stalled =
            "Could not write to device " + rig.board.Path() +
            ": the board does not take the frames; the relay will be set when it reads again";
        const QString resumed = "Device " + rig.board.Path() + " takes the frames again.";
        if (unattended)
            QTRY_COMPARE(rig.ErrorLines(), QStringList{stalled + "."});
        else
            QTRY_COMPARE(rig.answers.Boxes, QStringList{stalled});

        rig.board.ResumeReading();
        QTRY_COMPARE(rig.board.Received(), Off + unread + Off);
        QTRY_COMPARE(rig.ErrorLines().constLast(), resumed);
        QCOMPARE(rig.board.Sync(), Off + unread + Off);
        QCOMPARE(rig.ErrorLines(), unattended ? (QStringList{stalled + ".", resumed}) : QStringList{resumed});
        QCOMPARE(rig.answers.Boxes, unattended ? QStringList{} : QStringList{stalled});
        QVERIFY(!rig.control.Reconnecting());
    }

    // The board stops reading again while the box of its last failure is open: no second box.
    void stallWhileItsBoxIsOpenGivesNoSecondBox() {
        Rig rig;
        rig.StartUp();
        bool resumed = false;
        bool secondStallHandled = false;
        // Only records what happens while the box is open; the checks follow once it is closed.
        rig.answers.WhileBoxOpen = [&] {
            rig.board.ResumeReading();
            resumed = QTest::qWaitFor([&] { return !rig.ErrorLines().isEmpty(); }, 5000);
            rig.board.StopReading();
            rig.port.WriteData(RelayOnFrame);
            // The report of that stall is queued before this marker.
            QMetaObject::invokeMethod(
                &rig.control, [&] { secondStallHandled = true; }, Qt::QueuedConnection);
            secondStallHandled = QTest::qWaitFor([&] { return secondStallHandled; }, 5000);
        };
        rig.board.StopReading();
        rig.port.WriteData(RelayOffFrame);
        QTRY_COMPARE(rig.answers.Boxes.size(), 1);
        QVERIFY(resumed);
        QVERIFY(secondStallHandled);
        QCOMPARE(rig.ErrorLines(), QStringList{"Device " + rig.board.Path() + " takes the frames again."});
    }

    // Closing with a board that does not read takes no longer than a write may wait: the port is closed.
    void closeWithABoardThatStopsReading() {
        Rig rig;
        rig.StartUp();
        rig.control.Start();
        rig.table.SetCells(0, 1, "10:00:01");
        rig.board.StopReading();
        rig.TickAt(At(10, 0, 1));
        QElapsedTimer closing;
        closing.start();
        rig.control.Close();
        QVERIFY2(closing.elapsed() < 1000, QByteArray::number(closing.elapsed()));
        QVERIFY(!rig.port.Active());
        QVERIFY(rig.control.Closed());
    }

    // --port: no setup dialog and no box; failures go to standard error, a missing board is opened once it
    // appears, and the table is loaded meanwhile.
    void portGivenOnTheCommandLine() {
        Rig rig;
        const BoardLink link(rig.dir);
        rig.control.SetOptions({link.Path(), false, false, {}});
        rig.StartUp();
        QCOMPARE(rig.answers.Dialogs, 0);
        QVERIFY(rig.answers.Boxes.isEmpty());
        QCOMPARE(rig.ErrorLines(), QStringList{"Could not open device " + link.Path() + "."});
        QCOMPARE(rig.port.Device, link.Path());
        QCOMPARE(rig.port.BaudRate, br__9600);
        QCOMPARE(rig.table.Cells(1, 2), std::string("12:30:00"));
        QCOMPARE(rig.control.RunState(), TRunState::Stopped);

        QVERIFY(!rig.port.Active());
        QVERIFY(rig.control.Reconnecting());
        link.PointAt(rig.board);
        QTRY_VERIFY_WITH_TIMEOUT(rig.port.Active(), 5000);
        QCOMPARE(rig.board.Sync(), Off);

        // A loss is a line too.
        rig.board.CloseMaster();
        QTRY_COMPARE_WITH_TIMEOUT(rig.ErrorLines().size(), 3, 5000);
        QCOMPARE(rig.ErrorLines().at(2), "Could not write to device " + link.Path() + ".");
        QVERIFY(rig.answers.Boxes.isEmpty());
    }

    void missingFileWithPortIsALine() {
        Rig rig(nullptr);
        rig.control.SetOptions({rig.board.Path(), false, false, {}});
        rig.StartUp();
        QCOMPARE(rig.ErrorLines(), QStringList{OpenFailure + "."});
        QVERIFY(rig.answers.Boxes.isEmpty());
        QCOMPARE(rig.board.Sync(), Off);
    }

    // --start: Start runs once the start-up is done, and the relay is set as the table's last day left it.
    // The first frame on the line is that state, with no OFF before an ON; without --start it is the OFF
    // of the grid's first entry.
    void startGivenOnTheCommandLine_data() {
        QTest::addColumn<bool>("start");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("state");
        QTest::newRow("inside a period: ON alone") << true << ScheduleHeader + "08:00:00,12:00:00\r\n"
                                                   << On << int(TRelayState::On);
        QTest::newRow("after a period: one OFF") << true << ScheduleHeader + "08:00:00,09:00:00\r\n"
                                                 << Off << int(TRelayState::Off);
        QTest::newRow("no time in the table: one OFF") << true << ScheduleHeader + ",\r\n"
                                                       << Off << int(TRelayState::Off);
        QTest::newRow("one column: one OFF") << true
                                             << QByteArray("D\xC3\xA9"
                                                           "but\r\n08:00:00\r\n")
                                             << Off << int(TRelayState::Off);
        QTest::newRow("without --start: the grid entry's OFF")
            << false << ScheduleHeader + "08:00:00,12:00:00\r\n"
            << Off << int(TRelayState::Off);
    }

    void startGivenOnTheCommandLine() {
        QFETCH(bool, start);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, line);
        QFETCH(int, state);
        Rig rig(&file);
        rig.control.SetOptions({rig.board.Path(), start, false, {}});
        rig.StartUp();
        QCOMPARE(rig.control.RunState(), start ? TRunState::Running : TRunState::Stopped);
        QCOMPARE(rig.shown.last(), rig.control.RunState());
        QCOMPARE(rig.board.Sync(), line);
        QCOMPARE(int(rig.scheduler.RelayState()), state);
        QVERIFY(rig.History().isEmpty());
        QVERIFY(rig.ErrorLines().isEmpty());

        // Once started, every Stop sends its OFF frame again.
        rig.control.Stop();
        QCOMPARE(rig.board.Sync(), line + Off);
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
        Rig rig(&file, At(7, 59, 59));
        rig.control.SetOptions({rig.board.Path(), true, false, {}});
        rig.StartUp();
        const QByteArray resumed = rig.board.Sync();
        QCOMPARE(resumed.size(), 4);

        WriteFile(ScheduleHeader + after + "\r\n");
        if (tickFirst) {
            rig.TickAt(At(8, 0, 0));
            rig.clock.Advance(400);
            QVERIFY(rig.control.Reload());
        } else {
            rig.clock.Advance(At(8, 0, 0, 1) - rig.clock.wallMs);
            QVERIFY(rig.control.Reload());
            rig.timer.Fire(); // the tick of 08:00:00, delivered after the reload
        }
        rig.TickAt(At(8, 0, 1));
        QCOMPARE(rig.board.Sync(), resumed + line);
        QCOMPARE(rig.History(), history);
        QCOMPARE(rig.table.Cells(1, 1), after.mid(9).toStdString());
        QVERIFY(rig.ErrorLines().isEmpty());
    }

    // Start handles no second before its first tick: a reload before that tick, in the second of a
    // switching, acts on that second once.
    void reloadBeforeTheFirstTickOfAStart() {
        const QByteArray file = ScheduleHeader + "08:00:00,09:00:00\r\n";
        Rig rig(&file, At(7, 59, 59));
        rig.StartUp();
        rig.clock.Advance(500);
        rig.control.Start();
        QCOMPARE(rig.board.Sync(), Off);
        WriteFile(ScheduleHeader + "08:00:00,10:00:00\r\n");
        rig.clock.Advance(At(8, 0, 0, 1) - rig.clock.wallMs);
        QVERIFY(rig.control.Reload());
        rig.timer.Fire(); // the first tick, delivered after the reload
        rig.TickAt(At(8, 0, 1));
        QCOMPARE(rig.board.Sync(), Off + On);
        QCOMPARE(rig.History(), QStringList{"08:00:00"});
    }

    // A reload reads the file as the start-up does, into a table of its own: it loads exactly what a
    // restart would, and a failure leaves the table in place. A file that leaves the table as it was
    // changes nothing; a stopped run sends nothing.
    void reloadReadsTheFileAsTheStartUpDoes() {
        const QByteArray file =
            ScheduleHeader.chopped(2) + ",Note\r\n07:00:00,09:00:00,x\r\n08:00:00,12:00:00\r\n";
        Rig rig(&file, At(10, 0, 0));
        rig.control.SetOptions({rig.board.Path(), false, false, {}});
        rig.StartUp();
        QCOMPARE(rig.board.Sync(), Off);
        QVERIFY(!rig.control.Reload());

        // Fewer fields than before: the cells without one are empty, as after a restart.
        WriteFile(ScheduleHeader + "06:00:00\r\n");
        QVERIFY(rig.control.Reload());
        TScheduleTable restarted;
        restarted.WriteHeaders();
        LoadFromCSVFile(restarted);
        QVERIFY(rig.table == restarted);
        QCOMPARE(rig.table.RowCount(), 2);
        QCOMPARE(rig.table.ColCount(), 2);
        QVERIFY(rig.table.Cells(1, 1).empty());
        QCOMPARE(rig.board.Sync(), Off); // stopped: nothing sent
        QVERIFY(!rig.control.Reload());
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
        Rig rig(&ScheduleFile, At(8, 45, 0));
        rig.control.SetOptions({rig.board.Path(), true, false, {}});
        rig.StartUp();
        QCOMPARE(rig.board.Sync(), On);
        const TScheduleTable loaded = rig.table;
        QVERIFY(QFile::remove(ScheduleFileName));
        if (kind == "directory")
            QVERIFY(QDir().mkdir(ScheduleFileName));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(ScheduleFileName, 0600), 0);
        else if (kind == "dangling link")
            QVERIFY(QFile::link("nowhere", ScheduleFileName));
        QCOMPARE(FailureOf([&] { rig.control.Reload(); }), OpenFailure);
        QVERIFY(rig.table == loaded);
        // The table in place goes on switching.
        rig.TickAt(At(9, 0, 0));
        QCOMPARE(rig.board.Sync(), On + Off);
        QCOMPARE(rig.History(), QStringList{"09:00:00"});
    }

    // A table that fails its ticks, loaded by a reload, has its failure reported once again.
    void reloadedTableReportsItsFailureOnce() {
        Rig rig(&ScheduleFile, At(10, 0, 0));
        rig.control.SetOptions({rig.board.Path(), true, false, {}});
        rig.StartUp();
        const QByteArray header = "D\xC3\xA9"
                                  "but\r\n";
        WriteFile(header + "08:00:00\r\n");
        QVERIFY(rig.control.Reload());
        rig.TickAt(At(10, 0, 1));
        WriteFile(header + "08:00:00\r\n09:00:00\r\n");
        QVERIFY(rig.control.Reload());
        rig.TickAt(At(10, 0, 2));
        rig.TickAt(At(10, 0, 3));
        QCOMPARE(rig.ErrorLines(), QStringList(2, "Index Out of range Cell[Col=1 Row=1]."));
        QCOMPARE(rig.board.Sync(),
                 Off); // the resume's, then nothing: a table without end cells leaves it OFF
    }
};

QTEST_GUILESS_MAIN(TestRunControl)
#include "test_run_control.moc"
