#include "control/run_control.h"
#include "control/scheduler.h"
#include "relay/relay_frames.h"
#include "relay/serial_port.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "tests/support/failure_of.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_timer.h"
#include "tests/support/pty_line.h"
#include "tests/support/schedule_bytes.h"
#include "tests/support/tz_scope.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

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
class TAnsweringPerson final : public TPerson {
public:
    // The port typed in the setup dialog before "OK"; none for "Cancel".
    std::optional<QString> Port;
    TErrorBoxChoice Choice = TErrorBoxChoice::Ok;
    // Runs while a box is open, as the event loop goes on behind a modal box.
    std::function<void()> WhileBoxOpen;

    int Dialogs = 0;
    QString DialogDevice;
    QStringList Boxes;

    bool SetupDialog(TSerialSettings &settings) override {
        ++Dialogs;
        DialogDevice = settings.Device;
        if (!Port)
            return false;
        settings.Device = *Port;
        return true;
    }

    TErrorBoxChoice ErrorBox(const QString &message) override {
        Boxes << message;
        if (WhileBoxOpen)
            std::exchange(WhileBoxOpen, nullptr)();
        return Choice;
    }
};

// The model of one run in a fresh working directory, with a pseudo-terminal as the board, a fake clock
// and a timer that ticks when told to.
struct Rig {
    explicit Rig(const QByteArray *file = &ScheduleFile, std::int64_t wallMs = At(10, 0, 0)) {
        QDir::setCurrent(dir.path());
        if (file) {
            QFile out(ScheduleFileName);
            out.open(QIODevice::WriteOnly);
            out.write(*file);
        }
        clock.wallMs = wallMs;
        scheduler.SetLocaleItems({true, ':'});
        control.SetPerson(&person);
        control.AbortProgram = [this] { aborted = true; };
        control.WriteErrorLine = [this](const QString &line) { errorLines << line; };
        control.OnRunStateChanged = [this](TRunState state) { shown << state; };
        control.ReconnectIntervalMs = 5;
        person.Port = board.Path();
    }
    ~Rig() { QDir::setCurrent(oldDir); }

    // The window's first activation: the start-up sequence, then the grid's first entry, then what
    // follows the start-up.
    void StartUp() {
        control.Guard([this] { control.StartUp(); });
        control.Guard([this] { control.GridEntered(); });
        control.Guard([this] { control.AfterStartUp(); });
    }

    // A tick at the given wall-clock time.
    void TickAt(std::int64_t wallMs) {
        clock.Advance(wallMs - clock.wallMs);
        timer.Fire();
    }

    QStringList History() const {
        QStringList lines;
        for (const std::string &line : scheduler.History())
            lines << QString::fromStdString(line);
        return lines;
    }

    const QString oldDir = QDir::currentPath();
    QTemporaryDir dir;
    TPtyLine board;
    TFakeClock clock;
    TScheduleTable table;
    TSerialPort port;
    TScheduler scheduler{table, port, clock};
    TFakeTimer timer;
    TRunControl control{table, port, scheduler, timer};
    TAnsweringPerson person;
    QStringList errorLines;
    QList<TRunState> shown;
    bool aborted = false;
};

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
        QCOMPARE(rig.person.Dialogs, 1);
        QCOMPARE(rig.person.DialogDevice, QStringLiteral("COM4"));
        QVERIFY(rig.person.Boxes.isEmpty());
        QVERIFY(rig.port.Active());
        QCOMPARE(rig.board.Sync(), Off);
        QCOMPARE(rig.control.RunState(), TRunState::Stopped);
        QCOMPARE(rig.shown.last(), TRunState::Stopped);
        QCOMPARE(rig.scheduler.IndicatorColour(), TIndicatorColour::Red);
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
            rig.person.Port = QStringLiteral("COM250");
        rig.StartUp();
        QCOMPARE(rig.person.Boxes, QStringList{box});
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
        QVERIFY(rig.errorLines.isEmpty());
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
        QCOMPARE(rig.scheduler.IndicatorColour(), TIndicatorColour::Red);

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
        QCOMPARE(rig.person.Boxes, QStringList{"Unable to create file \"Recette0.txt\""});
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
        QVERIFY(!rig.aborted);
    }

    void abortInTheBoxSendsNothing() {
        Rig rig(nullptr);
        rig.person.Choice = TErrorBoxChoice::Abort;
        rig.control.Guard([&] { rig.control.StartUp(); });
        QVERIFY(rig.aborted);
        QCOMPARE(rig.board.Sync(), QByteArray());
    }

    // A close request while the setup dialog is open ends the start-up: the port is never opened.
    void closeDuringTheSetupDialog() {
        Rig rig;
        rig.port.SetupDialog = [&](TSerialSettings &settings) {
            settings.Device = rig.board.Path();
            rig.control.Close();
            return true;
        };
        rig.StartUp();
        QVERIFY(!rig.port.Active());
        QCOMPARE(rig.board.Sync(), QByteArray());
        QVERIFY(rig.person.Boxes.isEmpty());
    }

    // A table that fails every tick is shown once per Start, not once a second behind its own box.
    void failingTickIsShownOncePerStart() {
        const QByteArray oneColumn = "D\xC3\xA9"
                                     "but\r\n08:00:00\r\n";
        Rig rig(&oneColumn);
        rig.StartUp();
        QCOMPARE(rig.table.ColCount(), 1);
        rig.control.Start();
        // The ticks go on failing while the first box is open.
        rig.person.WhileBoxOpen = [&] {
            rig.TickAt(At(10, 0, 2));
            rig.TickAt(At(10, 0, 3));
        };
        rig.TickAt(At(10, 0, 1));
        rig.TickAt(At(10, 0, 4));
        QCOMPARE(rig.person.Boxes, QStringList{"Index Out of range Cell[Col=1 Row=1]"});
        QCOMPARE(rig.control.RunState(), TRunState::Running);

        rig.control.Stop();
        rig.control.Start();
        rig.TickAt(At(10, 0, 5));
        QCOMPARE(rig.person.Boxes.size(), 2);
        QCOMPARE(rig.board.Sync(), Off + Off); // the OFF frames of the Stops, nothing else
    }

    // A failure is shown even when memory ran out, and a box that cannot be built ends in a clean line
    // on standard error rather than in the end of the program.
    void guardSurvivesAFailedAllocation() {
        Rig rig;
        rig.control.Guard([] { throw std::bad_alloc(); });
        QCOMPARE(rig.person.Boxes, QStringList{"std::bad_alloc"});

        class BrokenPerson final : public TPerson {
        public:
            bool SetupDialog(TSerialSettings &) override { return false; }
            TErrorBoxChoice ErrorBox(const QString &) override { throw std::bad_alloc(); }
        } broken;
        rig.control.SetPerson(&broken);
        const QByteArray written = StandardErrorOf(
            [&] { rig.control.Guard([] { throw std::runtime_error("Stream write error"); }); });
        QCOMPARE(written, QByteArray("Stream write error\n"));
        QVERIFY(!rig.aborted);
    }

    // A board unplugged and plugged in again, several times, while the scheduler runs: each loss is shown
    // once, nothing goes to a board that is not back, and each board that comes back is sent the frame
    // that the indicator shows.
    void unpluggedBoardIsReopened() {
        Rig rig;
        const BoardLink link(rig.dir);
        link.PointAt(rig.board);
        rig.person.Port = link.Path();
        rig.StartUp();
        rig.control.Start();
        rig.table.SetCells(0, 1, "10:00:01");
        rig.table.SetCells(1, 1, "10:00:03");
        rig.table.SetCells(0, 2, "10:00:05");

        std::vector<std::unique_ptr<TPtyLine>> boards;
        TPtyLine *board = &rig.board;
        QStringList boxes;
        // The square shows the last command of the ticks the board missed.
        const QByteArray frameOnReturn[] = {On, Off, On};
        for (int cycle = 0; cycle < 3; ++cycle) {
            board->CloseMaster();
            boxes << "Could not write to device " + link.Path();
            QTRY_COMPARE_WITH_TIMEOUT(rig.person.Boxes, boxes, 5000);
            QVERIFY(!rig.port.Active());

            // Unplugged, the scheduler goes on: the indicator changes, nothing is reopened, and the port is
            // looked for again. That nothing was sent meanwhile shows on the next board's line.
            rig.TickAt(At(10, 0, 1 + 2 * cycle));
            QVERIFY(!rig.port.Active());
            QVERIFY(rig.control.Reconnecting());

            boards.push_back(std::make_unique<TPtyLine>());
            board = boards.back().get();
            link.PointAt(*board);
            QTRY_VERIFY_WITH_TIMEOUT(rig.port.Active(), 5000);
            QCOMPARE(board->Sync(), frameOnReturn[cycle]);
            QCOMPARE(rig.errorLines.last(), "Reopened device " + link.Path() + ".");
        }
        QCOMPARE(rig.errorLines.size(), 3);
        QCOMPARE(rig.control.RunState(), TRunState::Running);
        QCOMPARE(rig.History(), (QStringList{"10:00:01", "10:00:03", "10:00:05"}));

        rig.control.Close();
        QCOMPARE(board->Sync(), On + Off);
        QCOMPARE(rig.person.Boxes, boxes);
    }

    // The board goes away again while the box of its last loss is still open: no second box.
    void lossWhileItsBoxIsOpenGivesNoSecondBox() {
        Rig rig;
        const BoardLink link(rig.dir);
        link.PointAt(rig.board);
        rig.person.Port = link.Path();
        rig.StartUp();
        TPtyLine second;
        bool reopened = false;
        QByteArray sentToSecond;
        bool secondLossHandled = false;
        // Only records what happens while the box is open; the checks follow once it is closed.
        rig.person.WhileBoxOpen = [&] {
            link.PointAt(second);
            reopened = QTest::qWaitFor([&] { return rig.port.Active(); }, 5000);
            sentToSecond = second.Sync();
            second.CloseMaster();
            rig.port.WriteData(RelayOnFrame); // finds the device gone
            // The loss reaches the run control through the event loop, which it starts looking again.
            secondLossHandled = QTest::qWaitFor([&] { return rig.control.Reconnecting(); }, 5000);
        };
        rig.board.CloseMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.person.Boxes.isEmpty(), 5000);
        QVERIFY(reopened);
        QCOMPARE(sentToSecond, Off); // the indicator is red
        QVERIFY(secondLossHandled);
        QVERIFY(!rig.port.Active());

        // A third board: once it is found, whatever the second loss left for the event loop has been
        // handled, and it brought no second box.
        TPtyLine third;
        link.PointAt(third);
        QTRY_VERIFY_WITH_TIMEOUT(rig.port.Active(), 5000);
        QCOMPARE(third.Sync(), Off);
        QCOMPARE(rig.person.Boxes.size(), 1);
    }

    // --port: no setup dialog and no box; failures go to standard error, a missing board is opened once it
    // appears, and the table is loaded meanwhile.
    void portGivenOnTheCommandLine() {
        Rig rig;
        const BoardLink link(rig.dir);
        rig.control.SetOptions({link.Path(), false});
        rig.StartUp();
        QCOMPARE(rig.person.Dialogs, 0);
        QVERIFY(rig.person.Boxes.isEmpty());
        QCOMPARE(rig.errorLines, QStringList{"Could not open device " + link.Path() + "."});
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
        QTRY_COMPARE_WITH_TIMEOUT(rig.errorLines.size(), 3, 5000);
        QCOMPARE(rig.errorLines.at(2), "Could not write to device " + link.Path() + ".");
        QVERIFY(rig.person.Boxes.isEmpty());
    }

    void missingFileWithPortIsALine() {
        Rig rig(nullptr);
        rig.control.SetOptions({rig.board.Path(), false});
        rig.StartUp();
        QCOMPARE(rig.errorLines, QStringList{OpenFailure + "."});
        QVERIFY(rig.person.Boxes.isEmpty());
        QCOMPARE(rig.board.Sync(), Off);
    }

    // --start: Start runs once the start-up is done, and the relay is set as the table's last day left it.
    void startGivenOnTheCommandLine_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("colour");
        QTest::newRow("inside a period") << ScheduleHeader + "08:00:00,12:00:00\r\n"
                                         << Off + On << int(TIndicatorColour::Lime);
        QTest::newRow("after a period") << ScheduleHeader + "08:00:00,09:00:00\r\n"
                                        << Off + Off << int(TIndicatorColour::Red);
        QTest::newRow("no time in the table") << ScheduleHeader + ",\r\n"
                                              << Off << int(TIndicatorColour::Red);
    }

    void startGivenOnTheCommandLine() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, line);
        QFETCH(int, colour);
        Rig rig(&file);
        rig.control.SetOptions({rig.board.Path(), true});
        rig.StartUp();
        QCOMPARE(rig.control.RunState(), TRunState::Running);
        QCOMPARE(rig.board.Sync(), line);
        QCOMPARE(int(rig.scheduler.IndicatorColour()), colour);
        QVERIFY(rig.History().isEmpty());
        QVERIFY(rig.errorLines.isEmpty());
    }

    // The system's time zone changes while the program runs: the next tick switches by the new zone.
    void timeZoneChangeTakesEffectAtTheNextTick() {
        Rig rig;
        const QString zone = rig.dir.filePath("localtime");
        auto putZone = [&](const QString &name) {
            const QString fresh = zone + ".new";
            QFile::remove(fresh);
            QVERIFY(QFile::copy("/usr/share/zoneinfo/" + name, fresh));
            QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(zone).constData()) == 0);
        };
        putZone("Europe/Paris");
        const TzScope tz(QFile::encodeName(zone).constData());
        rig.StartUp();
        // 10:00 UTC in June: 12:00 in Paris, 06:00 in New York.
        rig.table.SetCells(0, 1, "12:00:01");
        rig.table.SetCells(0, 2, "06:00:03");
        rig.control.Start();
        rig.TickAt(At(10, 0, 1));
        putZone("America/New_York");
        rig.TickAt(At(10, 0, 2));
        rig.TickAt(At(10, 0, 3));
        QCOMPARE(rig.History(), (QStringList{"12:00:01", "06:00:03"}));
        QCOMPARE(rig.board.Sync(), Off + On + On);
    }
};

QTEST_GUILESS_MAIN(TestRunControl)
#include "test_run_control.moc"
