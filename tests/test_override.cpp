#include "control/mode_file.h"
#include "control/run_control.h"
#include "control/scheduler.h"
#include "relay/serial_port.h"
#include "schedule/schedule_table.h"
#include "tests/support/failure_of.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_timer.h"
#include "tests/support/model_rig.h"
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
std::int64_t at(int h, int mi, int s, int ms = 5) {
    using namespace std::chrono;
    const sys_days date{year{2026} / June / day{15}};
    return duration_cast<milliseconds>(date.time_since_epoch()).count() + ((h * 60LL + mi) * 60 + s) * 1000 +
           ms;
}

std::int64_t secondAt(int h, int mi, int s) {
    return at(h, mi, s, 0) / 1000;
}

// A table of one period, ON at 10:00:05 and OFF at 10:00:10.
const QByteArray Period = ScheduleHeader + "10:00:05,10:00:10\r\n";

QString modeText(OverrideMode mode) {
    return QString::fromLatin1(overrideModeText(mode).data());
}

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The model of one run with a table of file.
struct Rig : ModelRig {
    explicit Rig(const QByteArray &file = Period, std::int64_t wallMs = at(10, 0, 0))
        : ModelRig(&file, wallMs) {
        answers.port = board.path();
    }
};

} // namespace

class TestOverride : public QObject {
    Q_OBJECT

private:
    TzScope utc_{"UTC"};

private slots:
    // The program runs from 10:00:00 with one period, ON at 10:00:05 and OFF at 10:00:10, and ticks 5 ms
    // after each second up to 10:00:12. Each step acts half a second after the tick of its second: a mode
    // chosen, stop() or start().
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
        rig.startUp();
        QCOMPARE(rig.newFrames(), "OFF");
        rig.control().start();
        for (int second = 1; second <= 12; ++second) {
            rig.tickAt(at(10, 0, second));
            for (const QString &step : std::as_const(steps)) {
                const QStringList parts = step.split(' ');
                if (parts[0].toInt() != second)
                    continue;
                rig.clock.advance(at(10, 0, second, 500) - rig.clock.wall);
                if (parts[1] == "stop")
                    rig.control().stop();
                else if (parts[1] == "start")
                    rig.control().start();
                else
                    rig.control().setMode(*overrideModeFromText(parts[1].toStdString()));
            }
        }
        QCOMPARE(rig.newFrames(), frames);
        QCOMPARE(rig.history(), history);
        QCOMPARE(modeText(rig.control().mode()), mode);
        QCOMPARE(rig.control().runState(), RunState::Running);
        QCOMPARE(rig.errors.lines(), QStringList{});
        QVERIFY(rig.answers.boxes.isEmpty());
    }

    // Back to auto with a table that has no time that can act: nothing in the last 24 hours set the relay,
    // so it goes OFF rather than stay where the override left it.
    void autoWithATableThatNeverActsSwitchesOff() {
        Rig rig(ScheduleHeader + "not a time,25:00:00\r\n");
        rig.startUp();
        rig.control().start();
        rig.tickAt(at(10, 0, 1));
        rig.control().setMode(OverrideMode::On);
        rig.tickAt(at(10, 0, 2));
        rig.control().setMode(OverrideMode::Auto);
        rig.tickAt(at(10, 0, 3));
        QCOMPARE(rig.newFrames(), "OFF ON OFF");
        QCOMPARE(rig.control().mode(), OverrideMode::Auto);
    }

    // A tick that comes late: after a freeze it catches up, and the until-next mode ends at its second
    // all the same, with one frame for the relay; a second handled after the mode was chosen in it
    // belongs to the mode.
    void lateTicks() {
        {
            Rig rig;
            rig.startUp();
            rig.control().start();
            rig.tickAt(at(10, 0, 2));
            rig.control().setMode(OverrideMode::OnUntilNext);
            rig.tickAt(at(10, 0, 12));
            QCOMPARE(rig.newFrames(), "OFF ON OFF");
            QCOMPARE(rig.history(),
                     (QStringList{"10:00:02 manual ON until next", "10:00:05 auto", "10:00:05", "10:00:10"}));
            QCOMPARE(rig.control().mode(), OverrideMode::Auto);
        }
        {
            Rig rig;
            rig.startUp();
            rig.control().start();
            rig.tickAt(at(10, 0, 4));
            // Chosen at 10:00:05.300, before the tick of 10:00:05 has come.
            rig.clock.advance(at(10, 0, 5, 300) - rig.clock.wall);
            rig.control().setMode(OverrideMode::OffUntilNext);
            for (int ms : {900, 1005, 2005, 3005, 4005, 5005})
                rig.tickAt(at(10, 0, 5, 0) + ms);
            QCOMPARE(rig.newFrames(), "OFF OFF OFF");
            QCOMPARE(rig.history(),
                     (QStringList{"10:00:05 manual OFF until next", "10:00:10 auto", "10:00:10"}));
        }
    }

    // The clock set back repeats times of the table, and the first of them ends an until-next mode; set
    // forward past a time, that time does not act, and the mode holds to the next one.
    void clockChangesWithAnUntilNextMode() {
        {
            Rig rig(ScheduleHeader + "09:30:00,11:00:00\r\n");
            rig.startUp();
            rig.control().start();
            rig.tickAt(at(10, 0, 1));
            rig.clock.advance(500);
            rig.control().setMode(OverrideMode::OffUntilNext);
            rig.clock.setWall(at(9, 29, 58, 0));
            for (int second : {58, 59})
                rig.tickAt(at(9, 29, second) + 1000);
            QCOMPARE(rig.control().mode(), OverrideMode::Auto);
            QCOMPARE(rig.newFrames(), "OFF OFF ON");
            QCOMPARE(rig.history(),
                     (QStringList{"10:00:01 manual OFF until next", "09:30:00 auto", "09:30:00"}));
        }
        {
            Rig rig(ScheduleHeader + "10:30:00,11:00:00\r\n");
            rig.startUp();
            rig.control().start();
            rig.tickAt(at(10, 0, 1));
            rig.control().setMode(OverrideMode::OnUntilNext);
            rig.clock.setWall(at(10, 45, 0, 0));
            rig.tickAt(at(10, 45, 0) + 1000);
            QCOMPARE(rig.control().mode(), OverrideMode::OnUntilNext);
            for (std::int64_t ms = at(10, 45, 2); ms <= at(11, 0, 0); ms += 1000)
                rig.tickAt(ms);
            QCOMPARE(rig.control().mode(), OverrideMode::Auto);
            QCOMPARE(rig.newFrames(), "OFF ON OFF");
            QCOMPARE(rig.history(),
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
            << "off-until-next " + since(secondAt(9, 30, 0)) + "\n"
            << inside << true << "OFF"
            << "off-until-next" << QStringList{} << QStringList{};
        QTest::newRow("ON until next, the table's time passed")
            << "on-until-next " + since(secondAt(7, 0, 0)) + "\r\n"
            << after << true << "OFF"
            << "auto" << QStringList{"10:00:00 auto"} << QStringList{};
        QTest::newRow("ON until next, chosen two days ago")
            << "on-until-next " + since(secondAt(10, 0, 0) - 2LL * 86400) + "\n"
            << after << true << "OFF"
            << "auto" << QStringList{"10:00:00 auto"} << QStringList{};
        QTest::newRow("ON until next, chosen in the future: the clock went back")
            << "on-until-next " + since(secondAt(11, 0, 0)) + "\n"
            << after << true << "ON"
            << "on-until-next" << QStringList{} << QStringList{};
        QTest::newRow("auto") << QByteArray("auto\n") << inside << true << "ON"
                              << "auto" << QStringList{} << QStringList{};
        // The usual case of a start without an override kept: nothing is said.
        QTest::newRow("no file: auto, without a word") << QByteArray() << inside << true << "ON"
                                                       << "auto" << QStringList{} << QStringList{};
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
        rig.control().setOptions({rig.board.path(), start, false});
        rig.startUp();
        QCOMPARE(rig.newFrames(), frames);
        QCOMPARE(modeText(rig.control().mode()), mode);
        QCOMPARE(rig.history(), history);
        QCOMPARE(rig.errors.lines(), lines);
        QCOMPARE(rig.control().runState(), start ? RunState::Running : RunState::Stopped);
        // A damaged file is left for a look until the mode changes; a missing one is not made.
        if (!lines.isEmpty() || state.isNull())
            QCOMPARE(fileBytes(ModeFileName), state.isNull() ? QByteArray("(missing)") : state);
        if (!start) {
            rig.control().start();
            QCOMPARE(rig.newFrames(), "ON");
        }
    }

    // The state file follows each change of mode, the end of an until-next mode at the table's time too,
    // and holds what the next start reads.
    void stateFileFollowsTheMode() {
        Rig rig;
        rig.startUp();
        rig.control().start();
        const std::pair<OverrideMode, QByteArray> changes[] = {
            {OverrideMode::On, "on\n"},
            {OverrideMode::OffUntilNext, "off-until-next " + QByteArray::number(secondAt(10, 0, 0)) + "\n"},
            {OverrideMode::Off, "off\n"},
            {OverrideMode::Auto, "auto\n"},
            {OverrideMode::OnUntilNext, "on-until-next " + QByteArray::number(secondAt(10, 0, 0)) + "\n"},
        };
        for (const auto &[mode, text] : changes) {
            rig.control().setMode(mode);
            QCOMPARE(fileBytes(ModeFileName), text);
            QCOMPARE(readModeFile().mode.mode, mode);
        }
        for (int second = 1; second <= 5; ++second)
            rig.tickAt(at(10, 0, second));
        QCOMPARE(rig.control().mode(), OverrideMode::Auto);
        QCOMPARE(fileBytes(ModeFileName), QByteArray("auto\n"));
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
            rig.control().setOptions({rig.board.path(), false, false});
        rig.startUp();
        rig.control().start();
        rig.control().setMode(OverrideMode::On);
        rig.control().setMode(OverrideMode::Off);
        QCOMPARE(rig.newFrames(), "OFF ON OFF");
        const QString failure =
            "Unable to write the mode to file \"programmateur.state\": it will not hold after a restart";
        QStringList lines{"Could not read the state file programmateur.state; the mode is auto."};
        if (unattended)
            lines << failure + ". " + QDir::current().absoluteFilePath(ModeFileName) +
                         ": not a regular file.";
        QCOMPARE(rig.errors.lines(), lines);
        QCOMPARE(rig.answers.boxes, unattended ? QStringList{} : QStringList{failure});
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
        StartOptions edit;
        edit.edit = true;
        rig.control().setOptions(edit);
        rig.startUp();
        QVERIFY(!rig.control().modeChoosable());
        rig.control().setMode(OverrideMode::On);
        QCOMPARE(rig.control().mode(), OverrideMode::Auto);
        QCOMPARE(fileBytes(ModeFileName), QByteArray("off\n"));
        QCOMPARE(rig.board.sync(), QByteArray());
        QCOMPARE(rig.errors.lines(), QStringList());
    }

    // Before the start-up has ended nobody may choose a mode yet; after the close, nobody may any more.
    void modeOnlyBetweenStartUpAndClose() {
        Rig rig;
        rig.control().setMode(OverrideMode::On);
        rig.control().guard([&rig] { rig.control().startUp(); });
        rig.control().gridEntered();
        rig.control().setMode(OverrideMode::On);
        QCOMPARE(rig.control().mode(), OverrideMode::Auto);
        rig.control().afterStartUp();
        rig.control().close();
        rig.control().setMode(OverrideMode::On);
        QCOMPARE(rig.control().mode(), OverrideMode::Auto);
        QCOMPARE(rig.newFrames(), "OFF OFF");
        QVERIFY(!QFile::exists(ModeFileName));
    }
};

QTEST_GUILESS_MAIN(TestOverride)
#include "test_override.moc"
