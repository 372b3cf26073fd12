#include "control/history.h"
#include "control/mode_file.h"
#include "control/run_control.h"
#include "control/scheduler.h"
#include "relay/serial_port.h"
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

std::int64_t SecondAt(int h, int mi, int s) {
    return At(h, mi, s, 0) / 1000;
}

// A table of one period, ON at 10:00:05 and OFF at 10:00:10.
const QByteArray Period = ScheduleHeader + "10:00:05,10:00:10\r\n";

const QString NoStateFile = "No state file programmateur.state; the mode is auto.";

QString ModeText(TOverrideMode mode) {
    return QString::fromLatin1(OverrideModeText(mode).data());
}

QByteArray FileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The model of one run in a fresh working directory: a pseudo-terminal as the board, a fake clock, a
// timer that ticks when told to, the run control's lines on standard error kept.
struct Rig {
    explicit Rig(const QByteArray &file = Period, std::int64_t wallMs = At(10, 0, 0)) {
        QDir::setCurrent(dir.path());
        QFile out("Recette0.txt");
        out.open(QIODevice::WriteOnly);
        out.write(file);
        out.close();
        clock.wallMs = wallMs;
        scheduler.SetLocaleItems({true, ':'});
        QObject::connect(&scheduler, &TScheduler::HistoryAppended, &history, &THistory::Append);
        QObject::connect(&control, &TRunControl::ErrorBoxNeeded, &control,
                         [this](const QString &message) { boxes << message; });
    }
    ~Rig() { QDir::setCurrent(oldDir); }

    // The window's first activation: the start-up sequence, the grid's first entry, what follows.
    void StartUp() {
        control.Guard([this] {
            control.StartUp([this](TSerialSettings &settings) {
                settings.Device = board.Path();
                return true;
            });
        });
        control.Guard([this] { control.GridEntered(); });
        control.Guard([this] { control.AfterStartUp(); });
    }

    void TickAt(std::int64_t wallMs) {
        clock.Advance(wallMs - clock.wallMs);
        timer.Fire();
    }

    // The frames since the last call.
    QString NewFrames() {
        const QByteArray line = board.Sync();
        QString names = FrameNames(line.mid(seen_));
        seen_ = line.size();
        return names;
    }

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
    QStringList boxes;

private:
    qsizetype seen_ = 0;
};

} // namespace

class TestOverride : public QObject {
    Q_OBJECT

private:
    TzScope utc_{"UTC"};

private slots:
    // The program runs from 10:00:00 with one period, ON at 10:00:05 and OFF at 10:00:10, and ticks 5 ms
    // after each second up to 10:00:12. Each step acts half a second after the tick of its second: a mode
    // chosen, Stop or Start.
    void modesAndTheTable_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("frames");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QString>("mode");

        QTest::newRow("auto: the table alone")
            << QStringList{} << "ON OFF" << QStringList{"10:00:05", "10:00:10"} << "auto";
        QTest::newRow("ON until next: the table's next time ends it, and its own command acts")
            << QStringList{"2 on-until-next"} << "ON ON OFF"
            << QStringList{"10:00:02 manual ON until next", "10:00:05 auto", "10:00:05", "10:00:10"}
            << "auto";
        QTest::newRow("OFF until next")
            << QStringList{"2 off-until-next"} << "OFF ON OFF"
            << QStringList{"10:00:02 manual OFF until next", "10:00:05 auto", "10:00:05", "10:00:10"}
            << "auto";
        QTest::newRow("ON until next, chosen after a time of the table")
            << QStringList{"6 on-until-next"} << "ON ON OFF"
            << QStringList{"10:00:05", "10:00:06 manual ON until next", "10:00:10 auto", "10:00:10"}
            << "auto";
        QTest::newRow("ON permanent: the table reaches neither the relay nor the history")
            << QStringList{"2 on"} << "ON" << QStringList{"10:00:02 manual ON permanent"} << "on";
        QTest::newRow("OFF permanent")
            << QStringList{"2 off"} << "OFF" << QStringList{"10:00:02 manual OFF permanent"} << "off";
        QTest::newRow("back to auto inside the period: ON")
            << QStringList{"2 off", "7 auto"} << "OFF ON OFF"
            << QStringList{"10:00:02 manual OFF permanent", "10:00:07 auto", "10:00:10"} << "auto";
        QTest::newRow("back to auto where no time of the last day matched: OFF")
            << QStringList{"2 on", "3 auto"} << "ON OFF ON OFF"
            << QStringList{"10:00:02 manual ON permanent", "10:00:03 auto", "10:00:05", "10:00:10"} << "auto";
        QTest::newRow("the mode in force again does nothing")
            << QStringList{"2 on", "3 on", "4 auto", "6 auto"} << "ON OFF ON OFF"
            << QStringList{"10:00:02 manual ON permanent", "10:00:04 auto", "10:00:05", "10:00:10"} << "auto";
        QTest::newRow("one mode after another")
            << QStringList{"2 on-until-next", "3 off"} << "ON OFF"
            << QStringList{"10:00:02 manual ON until next", "10:00:03 manual OFF permanent"} << "off";
        QTest::newRow("Stop keeps the mode, Start sends its frame")
            << QStringList{"2 on", "3 stop", "4 start"} << "ON OFF ON"
            << QStringList{"10:00:02 manual ON permanent"} << "on";
        QTest::newRow("until next whose time came while stopped: Start returns to auto")
            << QStringList{"2 on-until-next", "3 stop", "7 start"} << "ON OFF OFF"
            << QStringList{"10:00:02 manual ON until next", "10:00:07 auto", "10:00:10"} << "auto";
        QTest::newRow("until next, stopped and started before its time")
            << QStringList{"2 off-until-next", "3 stop", "4 start"} << "OFF OFF OFF ON OFF"
            << QStringList{"10:00:02 manual OFF until next", "10:00:05 auto", "10:00:05", "10:00:10"}
            << "auto";
        QTest::newRow("a mode chosen while stopped starts the scheduler")
            << QStringList{"3 stop", "4 on-until-next"} << "OFF ON ON OFF"
            << QStringList{"10:00:04 manual ON until next", "10:00:05 auto", "10:00:05", "10:00:10"}
            << "auto";
        QTest::newRow("auto chosen while stopped starts with the table's state")
            << QStringList{"6 stop", "8 auto"} << "ON OFF ON OFF"
            << QStringList{"10:00:05", "10:00:08 auto", "10:00:10"} << "auto";
    }

    void modesAndTheTable() {
        QFETCH(QStringList, steps);
        QFETCH(QString, frames);
        QFETCH(QStringList, history);
        QFETCH(QString, mode);
        Rig rig;
        rig.StartUp();
        QCOMPARE(rig.NewFrames(), "OFF");
        rig.control.Start();
        for (int second = 1; second <= 12; ++second) {
            rig.TickAt(At(10, 0, second));
            for (const QString &step : std::as_const(steps)) {
                const QStringList parts = step.split(' ');
                if (parts[0].toInt() != second)
                    continue;
                rig.clock.Advance(At(10, 0, second, 500) - rig.clock.wallMs);
                if (parts[1] == "stop")
                    rig.control.Stop();
                else if (parts[1] == "start")
                    rig.control.Start();
                else
                    rig.control.SetMode(*OverrideModeFromText(parts[1].toStdString()));
            }
        }
        QCOMPARE(rig.NewFrames(), frames);
        QCOMPARE(rig.history.Lines(), history);
        QCOMPARE(ModeText(rig.control.Mode()), mode);
        QCOMPARE(rig.control.RunState(), TRunState::Running);
        QCOMPARE(rig.errors.Lines(), QStringList{NoStateFile});
        QVERIFY(rig.boxes.isEmpty());
    }

    // A tick that comes late: after a freeze it catches up, and the until-next mode ends at its second
    // all the same, with one frame for the relay; a second handled after the mode was chosen in it
    // belongs to the mode.
    void lateTicks() {
        {
            Rig rig;
            rig.StartUp();
            rig.control.Start();
            rig.TickAt(At(10, 0, 2));
            rig.control.SetMode(TOverrideMode::OnUntilNext);
            rig.TickAt(At(10, 0, 12));
            QCOMPARE(rig.NewFrames(), "OFF ON OFF");
            QCOMPARE(rig.history.Lines(),
                     (QStringList{"10:00:02 manual ON until next", "10:00:05 auto", "10:00:05", "10:00:10"}));
            QCOMPARE(rig.control.Mode(), TOverrideMode::Auto);
        }
        {
            Rig rig;
            rig.StartUp();
            rig.control.Start();
            rig.TickAt(At(10, 0, 4));
            // Chosen at 10:00:05.300, before the tick of 10:00:05 has come.
            rig.clock.Advance(At(10, 0, 5, 300) - rig.clock.wallMs);
            rig.control.SetMode(TOverrideMode::OffUntilNext);
            for (int ms : {900, 1005, 2005, 3005, 4005, 5005})
                rig.TickAt(At(10, 0, 5, 0) + ms);
            QCOMPARE(rig.NewFrames(), "OFF OFF OFF");
            QCOMPARE(rig.history.Lines(),
                     (QStringList{"10:00:05 manual OFF until next", "10:00:10 auto", "10:00:10"}));
        }
    }

    // The clock set back repeats times of the table, and the first of them ends an until-next mode; set
    // forward past a time, that time does not act, and the mode holds to the next one.
    void clockChangesWithAnUntilNextMode() {
        {
            Rig rig(ScheduleHeader + "09:30:00,11:00:00\r\n");
            rig.StartUp();
            rig.control.Start();
            rig.TickAt(At(10, 0, 1));
            rig.clock.Advance(500);
            rig.control.SetMode(TOverrideMode::OffUntilNext);
            rig.clock.SetWall(At(9, 29, 58, 0));
            for (int second : {58, 59})
                rig.TickAt(At(9, 29, second) + 1000);
            QCOMPARE(rig.control.Mode(), TOverrideMode::Auto);
            QCOMPARE(rig.NewFrames(), "OFF OFF ON");
            QCOMPARE(rig.history.Lines(),
                     (QStringList{"10:00:01 manual OFF until next", "09:30:00 auto", "09:30:00"}));
        }
        {
            Rig rig(ScheduleHeader + "10:30:00,11:00:00\r\n");
            rig.StartUp();
            rig.control.Start();
            rig.TickAt(At(10, 0, 1));
            rig.control.SetMode(TOverrideMode::OnUntilNext);
            rig.clock.SetWall(At(10, 45, 0, 0));
            rig.TickAt(At(10, 45, 0) + 1000);
            QCOMPARE(rig.control.Mode(), TOverrideMode::OnUntilNext);
            for (std::int64_t ms = At(10, 45, 2); ms <= At(11, 0, 0); ms += 1000)
                rig.TickAt(ms);
            QCOMPARE(rig.control.Mode(), TOverrideMode::Auto);
            QCOMPARE(rig.NewFrames(), "OFF ON OFF");
            QCOMPARE(rig.history.Lines(),
                     (QStringList{"10:00:01 manual ON until next", "11:00:00 auto", "11:00:00"}));
        }
    }

    // A restart at 10:00:00 with the state file of the last run: with --start the mode is resumed rather
    // than the table, and the first frame on the line is the mode's; a missing or damaged file is Auto.
    void restartWithTheStateFile_data() {
        QTest::addColumn<QByteArray>("state"); // null: no file
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("start");
        QTest::addColumn<QString>("frames");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QStringList>("lines");
        const QByteArray inside = ScheduleHeader + "08:00:00,12:00:00\r\n";
        const QByteArray after = ScheduleHeader + "08:00:00,09:00:00\r\n";
        const auto since = [](std::int64_t second) {
            return QByteArray::number(static_cast<qlonglong>(second));
        };
        const QString damaged = "The state file programmateur.state is damaged; the mode is auto.";

        QTest::newRow("OFF permanent inside a period") << QByteArray("off\n") << inside << true << "OFF"
                                                       << "off" << QStringList{} << QStringList{};
        QTest::newRow("ON permanent after a period") << QByteArray("on\n") << after << true << "ON"
                                                     << "on" << QStringList{} << QStringList{};
        QTest::newRow("OFF until next, the table's time still to come")
            << "off-until-next " + since(SecondAt(9, 30, 0)) + "\n"
            << inside << true << "OFF"
            << "off-until-next" << QStringList{} << QStringList{};
        QTest::newRow("ON until next, the table's time passed")
            << "on-until-next " + since(SecondAt(7, 0, 0)) + "\r\n"
            << after << true << "OFF"
            << "auto" << QStringList{"10:00:00 auto"} << QStringList{};
        QTest::newRow("ON until next, chosen two days ago")
            << "on-until-next " + since(SecondAt(10, 0, 0) - 2LL * 86400) + "\n"
            << after << true << "OFF"
            << "auto" << QStringList{"10:00:00 auto"} << QStringList{};
        QTest::newRow("ON until next, chosen in the future: the clock went back")
            << "on-until-next " + since(SecondAt(11, 0, 0)) + "\n"
            << after << true << "ON"
            << "on-until-next" << QStringList{} << QStringList{};
        QTest::newRow("auto") << QByteArray("auto\n") << inside << true << "ON"
                              << "auto" << QStringList{} << QStringList{};
        QTest::newRow("no file: auto, with a line") << QByteArray() << inside << true << "ON"
                                                    << "auto" << QStringList{} << QStringList{NoStateFile};
        QTest::newRow("without --start the mode waits for Start")
            << QByteArray("on\n") << after << false << "OFF"
            << "on" << QStringList{} << QStringList{};
        for (const QByteArray &bad :
             {QByteArray(""), QByteArray("on"), QByteArray("ON\n"), QByteArray("sideways\n"),
              QByteArray("on-until-next\n"), QByteArray("on-until-next x\n"),
              QByteArray("on-until-next -5\n"), QByteArray("on-until-next 99999999999999999999\n"),
              QByteArray("off 123\n"), QByteArray("off\nauto\n"), QByteArray("off\0\n", 5),
              QByteArray(300, 'o') + "\n"})
            QTest::newRow(("damaged: " + bad.left(24).toPercentEncoding()).constData())
                << bad << inside << true << "ON"
                << "auto" << QStringList{} << QStringList{damaged};
    }

    void restartWithTheStateFile() {
        QFETCH(QByteArray, state);
        QFETCH(QByteArray, table);
        QFETCH(bool, start);
        QFETCH(QString, frames);
        QFETCH(QString, mode);
        QFETCH(QStringList, history);
        QFETCH(QStringList, lines);
        Rig rig(table);
        if (!state.isNull()) {
            QFile file(ModeFileName);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(state);
        }
        rig.control.SetOptions({rig.board.Path(), start, false, {}});
        rig.StartUp();
        QCOMPARE(rig.NewFrames(), frames);
        QCOMPARE(ModeText(rig.control.Mode()), mode);
        QCOMPARE(rig.history.Lines(), history);
        QCOMPARE(rig.errors.Lines(), lines);
        QCOMPARE(rig.control.RunState(), start ? TRunState::Running : TRunState::Stopped);
        // A damaged file is left for a look until the mode changes; a missing one is not made.
        if (!lines.isEmpty() || state.isNull())
            QCOMPARE(FileBytes(ModeFileName), state.isNull() ? QByteArray("(missing)") : state);
        if (!start) {
            rig.control.Start();
            QCOMPARE(rig.NewFrames(), "ON");
        }
    }

    // The state file follows each change of mode, the end of an until-next mode at the table's time too,
    // and holds what the next start reads.
    void stateFileFollowsTheMode() {
        Rig rig;
        rig.StartUp();
        rig.control.Start();
        const std::pair<TOverrideMode, QByteArray> changes[] = {
            {TOverrideMode::On, "on\n"},
            {TOverrideMode::OffUntilNext, "off-until-next " + QByteArray::number(SecondAt(10, 0, 0)) + "\n"},
            {TOverrideMode::Off, "off\n"},
            {TOverrideMode::Auto, "auto\n"},
            {TOverrideMode::OnUntilNext, "on-until-next " + QByteArray::number(SecondAt(10, 0, 0)) + "\n"},
        };
        for (const auto &[mode, text] : changes) {
            rig.control.SetMode(mode);
            QCOMPARE(FileBytes(ModeFileName), text);
            QCOMPARE(ReadModeFile().Mode.Mode, mode);
        }
        for (int second = 1; second <= 5; ++second)
            rig.TickAt(At(10, 0, second));
        QCOMPARE(rig.control.Mode(), TOverrideMode::Auto);
        QCOMPARE(FileBytes(ModeFileName), QByteArray("auto\n"));
        // The file is replaced, never written in place: no temporary file is left beside it.
        QCOMPARE(QDir().entryList(QDir::Files, QDir::Name), (QStringList{"Recette0.txt", ModeFileName}));
    }

    // A state file that cannot be read or written: the relay obeys all the same; the failure to keep the
    // mode is shown once, in the box or, without a person, as a line.
    void stateFileThatCannotBeWritten_data() {
        QTest::addColumn<bool>("unattended");
        QTest::newRow("error box") << false;
        QTest::newRow("--port: a line") << true;
    }

    void stateFileThatCannotBeWritten() {
        QFETCH(bool, unattended);
        Rig rig;
        QVERIFY(QDir().mkdir(ModeFileName));
        if (unattended)
            rig.control.SetOptions({rig.board.Path(), false, false, {}});
        rig.StartUp();
        rig.control.Start();
        rig.control.SetMode(TOverrideMode::On);
        rig.control.SetMode(TOverrideMode::Off);
        QCOMPARE(rig.NewFrames(), "OFF ON OFF");
        const QString failure =
            "Unable to write the mode to file \"programmateur.state\": it will not hold after a restart";
        QStringList lines{"Could not read the state file programmateur.state; the mode is auto."};
        if (unattended)
            lines << failure + ".";
        QCOMPARE(rig.errors.Lines(), lines);
        QCOMPARE(rig.boxes, unattended ? QStringList{} : QStringList{failure});
    }

    // An edit beside the program that switches leaves the mode to that program: the state file is neither
    // read nor written, and no mode can be chosen.
    void editLeavesTheModeAlone() {
        Rig rig;
        {
            QFile file(ModeFileName);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("off\n");
        }
        TStartOptions edit;
        edit.Edit = true;
        rig.control.SetOptions(edit);
        rig.StartUp();
        QVERIFY(!rig.control.ModeChoosable());
        rig.control.SetMode(TOverrideMode::On);
        QCOMPARE(rig.control.Mode(), TOverrideMode::Auto);
        QCOMPARE(FileBytes(ModeFileName), QByteArray("off\n"));
        QCOMPARE(rig.board.Sync(), QByteArray());
        QCOMPARE(rig.errors.Lines(), QStringList());
    }

    // Before the start-up has ended nobody may choose a mode yet; after the close, nobody may any more.
    void modeOnlyBetweenStartUpAndClose() {
        Rig rig;
        rig.control.SetMode(TOverrideMode::On);
        rig.control.Guard([&rig] {
            rig.control.StartUp([&rig](TSerialSettings &settings) {
                settings.Device = rig.board.Path();
                return true;
            });
        });
        rig.control.GridEntered();
        rig.control.SetMode(TOverrideMode::On);
        QCOMPARE(rig.control.Mode(), TOverrideMode::Auto);
        rig.control.AfterStartUp();
        rig.control.Close();
        rig.control.SetMode(TOverrideMode::On);
        QCOMPARE(rig.control.Mode(), TOverrideMode::Auto);
        QCOMPARE(rig.NewFrames(), "OFF OFF");
        QVERIFY(!QFile::exists(ModeFileName));
    }
};

QTEST_GUILESS_MAIN(TestOverride)
#include "test_override.moc"
