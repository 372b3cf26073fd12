#include "control/scheduler.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "tests/support/failure_of.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_link.h"
#include "tests/support/tz_scope.h"

#include <QTest>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>

using namespace programmateur;

namespace {

using namespace std::chrono;

constexpr TLocaleItems Colon24{true, ':'};

// Milliseconds since the epoch of a UTC date and time.
std::int64_t UtcMs(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    const sys_days date{year{y} / month{mo} / day{d}};
    return duration_cast<milliseconds>(date.time_since_epoch()).count() + ((h * 60LL + mi) * 60 + s) * 1000 +
           ms;
}

// A day in June, where UTC has no daylight saving.
std::int64_t At(int h, int mi, int s, int ms = 5) {
    return UtcMs(2026, 6, 15, h, mi, s, ms);
}

// A table whose data rows are "start|end" pairs.
TScheduleTable TableOf(const QStringList &rows) {
    TScheduleTable table;
    table.SetRowCount(static_cast<int>(rows.size()) + 1);
    table.WriteHeaders();
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList cells = rows[i].split('|');
        table.SetCells(0, i + 1, cells.value(0).toStdString());
        table.SetCells(1, i + 1, cells.value(1).toStdString());
    }
    return table;
}

QStringList Lines(const std::vector<std::string> &history) {
    QStringList lines;
    for (const auto &line : history)
        lines << QString::fromStdString(line);
    return lines;
}

// The table, the clock, the link and the scheduler of one test.
struct Bench {
    explicit Bench(const QStringList &rows, std::int64_t wallMs = At(8, 5, 9, 500))
        : table(TableOf(rows)), link(clock), scheduler(table, link, clock, zone) {
        clock.wallMs = wallMs;
        scheduler.SetLocaleItems(Colon24);
    }

    // Ticks once a second, 5 ms after each boundary, until the wall clock reaches endMs.
    void TickEachSecondUntil(std::int64_t endMs) {
        while (clock.wallMs + 1000 <= endMs) {
            clock.Advance(1000);
            scheduler.Tick();
        }
    }

    QString Failure() {
        return FailureOf([this] { scheduler.Tick(); });
    }

    TScheduleTable table;
    TFakeClock clock;
    TRecordingLink link;
    TLocalZone zone;
    TScheduler scheduler;
};

// The scheduler's signals as text, in the order they came.
void RecordSignals(const TScheduler &scheduler, QObject &context, QStringList &events) {
    QObject::connect(&scheduler, &TScheduler::RelayStateChanged, &context,
                     [&](TRelayState state) { events << QString("state %1").arg(static_cast<int>(state)); });
    QObject::connect(&scheduler, &TScheduler::HistoryAppended, &context,
                     [&](const std::string &line) { events << QString::fromStdString(line); });
    QObject::connect(&scheduler, &TScheduler::HistoryCleared, &context, [&] { events << "cleared"; });
}

} // namespace

class TestScheduler : public QObject {
    Q_OBJECT

private:
    TzScope utc_{"UTC"};

private slots:
    void rowsAreComparedByteForByte_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("history");
        const int none = int(TRelayState::None), on = int(TRelayState::On), off = int(TRelayState::Off);
        const QString t = "08:05:09";

        QTest::newRow("start only") << QStringList{t + "|"} << QStringList{"ON"} << on << QStringList{t};
        QTest::newRow("end without start") << QStringList{"|" + t} << QStringList{} << none << QStringList{};
        QTest::newRow("start and end together")
            << QStringList{t + "|" + t} << QStringList{"ON", "OFF"} << off << QStringList{t, t};
        QTest::newRow("two rows start")
            << QStringList{t + "|", t + "|"} << QStringList{"ON", "ON"} << on << QStringList{t, t};
        QTest::newRow("row order, not time order") << QStringList{"07:00:00|" + t, t + "|09:00:00"}
                                                   << QStringList{"OFF", "ON"} << on << QStringList{t, t};
        QTest::newRow("near misses never act")
            << QStringList{"8:05:09|", "08.05.09|", t + " |", " " + t + "|", "08:05|", "08:05:10|08:05:08"}
            << QStringList{} << none << QStringList{};

        QStringList longTable(24, "07:00:00|07:30:00");
        longTable << t + "|";
        QTest::newRow("25 data rows walked in full")
            << longTable << QStringList{"ON"} << on << QStringList{t};
    }

    void rowsAreComparedByteForByte() {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, frames);
        QFETCH(int, state);
        QFETCH(QStringList, history);
        Bench bench(rows);
        bench.scheduler.Tick();
        QCOMPARE(bench.scheduler.REF(), std::string("08:05:09"));
        QCOMPARE(bench.link.Names(), frames);
        QCOMPARE(int(bench.scheduler.RelayState()), state);
        QCOMPARE(Lines(bench.scheduler.History()), history);
    }

    // The walk finds its rows through an index that follows the table: whatever the table went through
    // between two ticks (cell edits, new sizes, loads, Raz), a tick acts exactly as a walk of every row
    // would, in row order, one-column failure included.
    void walkFollowsEveryChangeOfTheTable() {
        const std::string times[] = {"08:05:09", "08:05:10", "8:05:09", ""};
        std::mt19937 random(20261216);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        TFakeClock clock;
        TScheduleTable table;
        TRecordingLink link(clock);
        const TLocalZone zone;
        TScheduler scheduler(table, link, clock, zone);
        for (int round = 0; round < 3000; ++round) {
            switch (pick(10)) {
            case 0:
                table.SetRowCount(pick(14));
                break;
            case 1:
                table.SetColCount(pick(4));
                break;
            case 2:
                (void)FailureOf([&] { table.RazGrid(); });
                break;
            case 3: {
                std::string file = "h,i\r\n";
                for (int line = pick(12); line > 0; --line)
                    file += times[pick(4)] + (pick(3) ? "," + times[pick(4)] : std::string()) + "\r\n";
                ApplyScheduleText(table, file);
                break;
            }
            default:
                if (table.ColCount() > 0 && table.RowCount() > 0)
                    table.SetCells(pick(table.ColCount()), pick(table.RowCount()), times[pick(4)]);
            }
            // The walk of every row, as the tick is meant to do it.
            const std::string now = times[pick(2)];
            QStringList expected;
            QString expectedFailure = NoFailure;
            try {
                for (int row = 1; row < table.RowCount(); ++row) {
                    if (table.Cells(0, row).empty())
                        continue;
                    const bool start = table.Cells(0, row) == now, end = table.Cells(1, row) == now;
                    if (start)
                        expected << "ON";
                    if (end)
                        expected << "OFF";
                }
            } catch (const EGridException &failure) {
                expectedFailure = QString::fromUtf8(failure.what());
            }
            link.frames.clear();
            QCOMPARE(FailureOf([&] { scheduler.HandleTimeText(now); }), expectedFailure);
            QCOMPARE(link.Names(), expected);
        }
    }

    void fractionOfTheSecondIsDropped() {
        Bench bench({"08:05:09|"}, At(8, 5, 9, 999));
        QCOMPARE(bench.scheduler.TimeTextNow(), std::string("08:05:09"));
        bench.scheduler.SetLocaleItems({false, '.'});
        QCOMPARE(bench.scheduler.TimeTextNow(), std::string("8.05.09"));
    }

    void tableWithoutDataRowsOnlySetsRef() {
        Bench bench({"08:05:09|"});
        bench.table.SetRowCount(1);
        bench.scheduler.Tick();
        QCOMPARE(bench.scheduler.REF(), std::string("08:05:09"));
        bench.table.SetColCount(0);
        bench.clock.Advance(1000);
        bench.scheduler.Tick();
        QCOMPARE(bench.scheduler.REF(), std::string("08:05:10"));
        QVERIFY(bench.link.frames.empty());
        QVERIFY(bench.scheduler.History().empty());
    }

    void oneColumnTableStopsAtTheFirstStartTime() {
        Bench bench({"|08:05:09", "|", "07:00:00|", "08:05:09|"});
        bench.table.SetColCount(1);
        for (int tick = 0; tick < 3; ++tick) {
            QCOMPARE(bench.Failure(), QString("Index Out of range Cell[Col=1 Row=3]"));
            bench.clock.Advance(1000);
        }
        QVERIFY(bench.link.frames.empty());
        QVERIFY(bench.scheduler.History().empty());
        QCOMPARE(bench.scheduler.RelayState(), TRelayState::None);
    }

    // A failing walk does not keep the later seconds of a late tick from being handled.
    void failureInACatchUpIsRaisedOnceAfterEverySecond() {
        Bench bench({"08:05:20|"});
        bench.table.SetColCount(1);
        QVERIFY(bench.Failure() != NoFailure);
        bench.clock.Advance(3000);
        QCOMPARE(bench.Failure(), QString("Index Out of range Cell[Col=1 Row=1]"));
        QCOMPARE(bench.scheduler.REF(), std::string("08:05:12"));
    }

    void relayStateAndHistory() {
        Bench bench({"08:05:09|08:05:10"});
        QObject receiver;
        QStringList events;
        RecordSignals(bench.scheduler, receiver, events);
        QCOMPARE(bench.scheduler.RelayState(), TRelayState::None);
        bench.scheduler.Tick();
        bench.clock.Advance(1000);
        bench.scheduler.Tick();
        bench.scheduler.SetRelayState(TRelayState::Off);
        bench.scheduler.RazHistory();
        QVERIFY(bench.scheduler.History().empty());
        QCOMPARE(events, (QStringList{"state 1", "08:05:09", "state 2", "08:05:10", "state 2", "cleared"}));
    }

    // The signals carry values: a receiver on another thread gets them queued, in order, each with its
    // own copy.
    void signalsReachAReceiverOnAnotherThread() {
        Bench bench({"08:05:09|08:05:10"});
        QThread thread;
        QObject receiver;
        receiver.moveToThread(&thread);
        QStringList events;
        RecordSignals(bench.scheduler, receiver, events);
        thread.start();
        bench.scheduler.Tick();
        bench.clock.Advance(1000);
        bench.scheduler.Tick();
        bench.scheduler.RazHistory();
        // Delivered after everything queued before it.
        QMetaObject::invokeMethod(
            &receiver, [&] { thread.quit(); }, Qt::QueuedConnection);
        QVERIFY(thread.wait(5000));
        QCOMPARE(events, (QStringList{"state 1", "08:05:09", "state 2", "08:05:10", "cleared"}));
    }

    // The late tick handles both seconds: both times reach the history, and the relay gets only the
    // command it is left with.
    void lateTickHandlesTheSecondItSkipped() {
        Bench bench({"08:05:09|08:05:10"}, At(8, 5, 8, 5));
        bench.scheduler.Tick();
        bench.clock.Advance(2295); // 08:05:10.300
        bench.scheduler.Tick();
        QCOMPARE(bench.link.Names(), QStringList{"OFF"});
        QCOMPARE(bench.scheduler.RelayState(), TRelayState::Off);
        QCOMPARE(Lines(bench.scheduler.History()), (QStringList{"08:05:09", "08:05:10"}));
        QCOMPARE(bench.scheduler.REF(), std::string("08:05:10"));
    }

    void secondReadTwiceActsOnce() {
        Bench bench({"08:05:09|"}, At(8, 5, 9, 5));
        bench.scheduler.Tick();
        bench.clock.Advance(985);
        bench.scheduler.Tick();
        QCOMPARE(bench.link.Names(), QStringList{"ON"});
    }

    // A day of ticks jittered by up to 300 ms either side of the boundary, now and then 1.5 s late: every
    // switching time reaches the history exactly once, in order, never before its second and soon after
    // it; and each tick that handled a switching sends one frame, the command of the last one it handled.
    void jitteredDayActsEveryRowOnceAtItsSecond() {
        QStringList rows;
        std::map<std::int64_t, QString> expected; // time of day in seconds -> frame
        auto text = [](std::int64_t s) {
            return QString::asprintf("%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
        };
        for (int i = 0; i < 40; ++i) {
            const int start = (i * 2153 + 7) % 86400, end = (start + 1 + i * 37) % 86400;
            rows << text(start) + "|" + text(end);
            expected[start] = "ON";
            expected[end] = "OFF";
        }
        rows << "00:00:00|23:59:59";
        expected[0] = "ON";
        expected[86399] = "OFF";
        std::map<QString, QString> frameOf; // time text -> frame
        for (const auto &[second, frame] : expected)
            frameOf[text(second)] = frame;

        const std::int64_t dayStart = At(0, 0, 0, 0);
        const std::int64_t dayEnd = dayStart + 86400 * 1000LL;
        Bench bench(rows, dayStart + 5);
        std::vector<std::int64_t> appendedAt; // the wall clock at each history line
        QObject::connect(&bench.scheduler, &TScheduler::HistoryAppended, &bench.scheduler,
                         [&] { appendedAt.push_back(bench.clock.WallMs()); });
        auto tick = [&] {
            const std::size_t lines = bench.scheduler.History().size(), frames = bench.link.frames.size();
            bench.scheduler.Tick();
            const std::size_t newLines = bench.scheduler.History().size() - lines;
            const std::size_t newFrames = bench.link.frames.size() - frames;
            QCOMPARE(newFrames, std::size_t(newLines > 0 ? 1 : 0));
            if (newFrames)
                QCOMPARE(bench.link.Names().last(),
                         frameOf[QString::fromStdString(bench.scheduler.History().back())]);
        };
        tick();
        std::mt19937 random(20261215);
        std::uniform_int_distribution<int> jitter(-300, 300), lateness(0, 49);
        for (std::int64_t boundary = dayStart + 1000; boundary <= dayEnd - 3000; boundary += 1000) {
            const std::int64_t due = boundary + 5 + jitter(random) + (lateness(random) == 0 ? 1500 : 0);
            bench.clock.Advance(std::max<std::int64_t>(due - bench.clock.wallMs, 1));
            tick();
        }
        // The last tick stays within the day, so that only the switchings of this day act.
        bench.clock.Advance(dayEnd - 1 - bench.clock.wallMs);
        tick();

        const QStringList history = Lines(bench.scheduler.History());
        QCOMPARE(history.size(), qsizetype(expected.size()));
        auto want = expected.begin();
        for (qsizetype i = 0; i < history.size(); ++i, ++want) {
            const std::int64_t delay = appendedAt[i] - (dayStart + want->first * 1000);
            QCOMPARE(history[i], text(want->first));
            QVERIFY2(delay >= 0 && delay < 3000,
                     qPrintable(QString("second %1 handled at %2 ms").arg(want->first).arg(delay)));
        }
    }

    // After a freeze the relay is not switched back and forth: one frame, the last command, while the
    // history gains every time in order.
    void freezeSendsOnlyTheLastCommand_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<int>("state");
        QStringList eightPeriods;
        for (int i = 0; i < 8; ++i)
            eightPeriods << QString("08:05:%1|08:05:%2")
                                .arg(2 * i + 1, 2, 10, QChar('0'))
                                .arg(2 * i + 2, 2, 10, QChar('0'));
        QTest::newRow("8 periods: left off") << eightPeriods << QStringList{"OFF"} << int(TRelayState::Off);
        QStringList leftOn = eightPeriods;
        leftOn << "08:05:19|08:06:00";
        QTest::newRow("8 periods and one still on") << leftOn << QStringList{"ON"} << int(TRelayState::On);
        QTest::newRow("nothing in the freeze")
            << QStringList{"09:00:00|09:30:00"} << QStringList{} << int(TRelayState::None);
    }

    void freezeSendsOnlyTheLastCommand() {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, frames);
        QFETCH(int, state);
        Bench bench(rows, At(8, 5, 0, 5));
        bench.scheduler.Tick();
        bench.clock.Advance(20 * 1000 + 295); // frozen for 20 s
        bench.scheduler.Tick();
        QCOMPARE(bench.link.Names(), frames);
        QCOMPARE(int(bench.scheduler.RelayState()), state);
        QStringList times;
        for (const QString &row : rows)
            for (const QString &time : row.split('|'))
                if (time <= "08:05:20")
                    times << time;
        std::sort(times.begin(), times.end());
        QCOMPARE(Lines(bench.scheduler.History()), times);
        // The next tick, on time, acts as ever.
        bench.clock.Advance(1000);
        bench.scheduler.Tick();
        QCOMPARE(bench.link.Names(), frames);
    }

    // Resuming sets the relay as the table's last 24 hours left it, without touching the history.
    void resumeSendsTheStateTheLastDayLeft_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<int>("state");
        QTest::newRow("inside a period")
            << QStringList{"08:00:00|12:00:00"} << QStringList{"ON"} << int(TRelayState::On);
        QTest::newRow("after a period")
            << QStringList{"07:00:00|09:00:00"} << QStringList{"OFF"} << int(TRelayState::Off);
        QTest::newRow("period over midnight, yesterday evening")
            << QStringList{"22:00:00|06:00:00", "11:00:00|"} << QStringList{"OFF"} << int(TRelayState::Off);
        QTest::newRow("starting this very second")
            << QStringList{"10:00:00|11:00:00"} << QStringList{"ON"} << int(TRelayState::On);
        QTest::newRow("start and end together: off")
            << QStringList{"09:00:00|09:00:00"} << QStringList{"OFF"} << int(TRelayState::Off);
        QTest::newRow("an end without a start acts not")
            << QStringList{"|09:00:00", "08:00:00|"} << QStringList{"ON"} << int(TRelayState::On);
        QTest::newRow("later rows win within a second") << QStringList{"09:00:00|", "|", "07:00:00|09:00:00"}
                                                        << QStringList{"OFF"} << int(TRelayState::Off);
        QTest::newRow("no time that ever comes")
            << QStringList{"8:00:00|10:30", "|"} << QStringList{} << int(TRelayState::None);
    }

    void resumeSendsTheStateTheLastDayLeft() {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, frames);
        QFETCH(int, state);
        Bench bench(rows, At(10, 0, 0, 300));
        bench.scheduler.Resume();
        QCOMPARE(bench.link.Names(), frames);
        QCOMPARE(int(bench.scheduler.RelayState()), state);
        QVERIFY(bench.scheduler.History().empty());
        QVERIFY(bench.scheduler.REF().empty());
    }

    void resumeOfAOneColumnTableSendsNothing() {
        Bench bench({"08:00:00|"});
        bench.table.SetColCount(1);
        QCOMPARE(bench.scheduler.Resume(), TRelayState::None);
        QVERIFY(bench.link.frames.empty());
    }

    void clockSetBackRepeatsItsTimes() {
        Bench bench({"09:45:00|09:50:00"}, At(9, 40, 0));
        bench.TickEachSecondUntil(At(10, 30, 0));
        bench.clock.SetWall(bench.clock.wallMs - 3600 * 1000);
        bench.TickEachSecondUntil(At(10, 0, 0));
        QCOMPARE(Lines(bench.scheduler.History()),
                 (QStringList{"09:45:00", "09:50:00", "09:45:00", "09:50:00"}));
    }

    void clockSetForwardSkipsItsTimes() {
        Bench bench({"09:30:00|10:15:00"}, At(9, 0, 0));
        bench.TickEachSecondUntil(At(9, 10, 0));
        bench.clock.SetWall(bench.clock.wallMs + 3600 * 1000);
        bench.TickEachSecondUntil(At(10, 20, 0));
        QCOMPARE(bench.link.Names(), QStringList{"OFF"});
        QCOMPARE(Lines(bench.scheduler.History()), QStringList{"10:15:00"});
    }

    // A time-sync correction of 1.5 s back is no clock change: nothing repeats.
    void smallStepBackRepeatsNothing() {
        Bench bench({"08:05:09|08:05:11"}, At(8, 5, 8));
        bench.scheduler.Tick();
        bench.TickEachSecondUntil(At(8, 5, 10));
        bench.clock.SetWall(bench.clock.wallMs - 1500);
        bench.TickEachSecondUntil(At(8, 5, 12));
        QCOMPARE(bench.link.Names(), (QStringList{"ON", "OFF"}));
    }

    void resumeFromSuspendCatchesUpInOrder() {
        Bench bench({"08:10:00|08:20:00"}, At(8, 5, 0));
        bench.scheduler.Tick();
        bench.clock.Advance(30 * 60 * 1000);
        bench.scheduler.Tick();
        QCOMPARE(Lines(bench.scheduler.History()), (QStringList{"08:10:00", "08:20:00"}));
        QCOMPARE(bench.link.Names(), QStringList{"OFF"});
        QCOMPARE(bench.scheduler.REF(), std::string("08:35:00"));
    }

    void catchUpCoversAtMostADay() {
        Bench bench({"08:10:00|"}, At(8, 5, 0));
        bench.scheduler.Tick();
        bench.clock.Advance(30 * 3600 * 1000LL);
        bench.scheduler.Tick();
        QCOMPARE(bench.link.Names(), QStringList{"ON"});
    }

    void startHandlesOnlyItsOwnSecond() {
        Bench bench({"08:00:30|"}, At(8, 0, 0));
        bench.scheduler.Tick();
        bench.clock.Advance(60 * 1000 + 295); // stopped for a minute, then started
        bench.scheduler.Restart();
        bench.clock.Advance(710);
        bench.scheduler.Tick();
        QVERIFY(bench.link.frames.empty());
        QCOMPARE(bench.scheduler.REF(), std::string("08:01:01"));
    }

    void daylightSavingFollowsLocalTime_data() {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<QStringList>("history");
        QTest::newRow("spring: 02:xx never comes")
            << qint64(UtcMs(2026, 3, 29, 0, 0, 0)) << qint64(UtcMs(2026, 3, 29, 2, 0, 0))
            << QStringList{"01:30:00", "03:30:00"};
        QTest::newRow("autumn: 02:xx comes twice")
            << qint64(UtcMs(2026, 10, 24, 23, 0, 0)) << qint64(UtcMs(2026, 10, 25, 3, 0, 0))
            << QStringList{"01:30:00", "02:30:00", "02:30:00", "03:30:00"};
    }

    void daylightSavingFollowsLocalTime() {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(QStringList, history);
#ifdef Q_OS_WIN
        // The zone of Windows is the system's, which TZ does not change: under Wine, the one of TZ when the
        // program starts. CTest runs this test so, as test_scheduler_paris.
        const TLocalZone system;
        const auto hourAt = [&](qint64 ms) { return system.LocalTimeOfDay(ms / 1000).Hour; };
        if (hourAt(UtcMs(2026, 1, 15, 12, 0, 0)) != 13 || hourAt(UtcMs(2026, 7, 15, 12, 0, 0)) != 14)
            QSKIP("the system's zone is not that of Paris");
#endif
        TzScope paris("Europe/Paris");
        Bench bench({"01:30:00|", "02:30:00|", "03:30:00|"}, from + 5);
        bench.scheduler.Tick();
        bench.TickEachSecondUntil(to + 5);
        QCOMPARE(Lines(bench.scheduler.History()), history);
    }
};

QTEST_GUILESS_MAIN(TestScheduler)
#include "test_scheduler.moc"
