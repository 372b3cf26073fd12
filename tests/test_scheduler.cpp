#include "app/relay_status.h"
#include "control/schedule.h"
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
#include <numeric>
#include <random>

using namespace programmateur;

namespace {

using namespace std::chrono;

constexpr LocaleItems Colon24{true, ':'};

// Milliseconds since the epoch of a UTC date and time.
std::int64_t utcMs(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    const sys_days date{year{y} / month{mo} / day{d}};
    return duration_cast<milliseconds>(date.time_since_epoch()).count() + ((h * 60LL + mi) * 60 + s) * 1000 +
           ms;
}

// Whether a test of the local zone can take the zone's rules. On Linux TZ sets them (TzScope). The zone of
// Windows is the system's, which TZ does not change: under Wine, the one of TZ when the program starts, so
// CTest runs the tests of Paris's rules apart, as test_scheduler_paris; the hour at noon UTC in January and
// July tells the two zones these tests use apart.
bool systemZoneMayBe([[maybe_unused]] const QByteArray &zone) {
#ifdef Q_OS_WIN
    const LocalZone system;
    const auto hourAt = [&](std::int64_t ms) { return system.localTimeOfDay(ms / 1000).hour; };
    const int winter = zone == "Europe/Paris" ? 13 : 12, summer = zone == "Europe/Paris" ? 14 : 12;
    return hourAt(utcMs(2026, 1, 15, 12, 0, 0)) == winter && hourAt(utcMs(2026, 7, 15, 12, 0, 0)) == summer;
#else
    return true;
#endif
}

// A day in June, where UTC has no daylight saving.
std::int64_t at(int h, int mi, int s, int ms = 5) {
    return utcMs(2026, 6, 15, h, mi, s, ms);
}

// A table whose data rows are "start|end" pairs.
ScheduleTable tableOf(const QStringList &rows) {
    ScheduleTable table;
    table.setRowCount(static_cast<int>(rows.size()) + 1);
    table.writeHeaders();
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList cells = rows[i].split('|');
        table.setCell(0, i + 1, cells.value(0).toStdString());
        table.setCell(1, i + 1, cells.value(1).toStdString());
    }
    return table;
}

// The history lines the scheduler hands on, all of them.
struct HistoryLines {
    void append(const QStringList &batch) { all << batch; }
    void clear() { all.clear(); }
    QStringList lines() const { return all; }
    int count() const { return static_cast<int>(all.size()); }
    std::string line(int i) const { return all.at(i).toStdString(); }

    QStringList all;
};

// The table, the clock, the link and the scheduler of one test.
struct Bench {
    explicit Bench(const QStringList &rows, std::int64_t wallMs = at(8, 5, 9, 500))
        : table(tableOf(rows)), link(clock), scheduler(schedule, link, clock) {
        clock.wall = wallMs;
        schedule.setLocaleItems(Colon24);
        QObject::connect(&scheduler, &Scheduler::historyAppended, &scheduler,
                         [this](const QStringList &lines) { history.append(lines); });
    }

    // Ticks once a second, 5 ms after each boundary, until the wall clock reaches endMs.
    void tickEachSecondUntil(std::int64_t endMs) {
        while (clock.wall + 1000 <= endMs) {
            clock.advance(1000);
            scheduler.tick();
        }
    }

    QString failure() {
        return failureOf([this] { scheduler.tick(); });
    }

    ScheduleTable table;
    FakeClock clock;
    RecordingLink link;
    LocalZone zone;
    Schedule schedule{table, zone};
    Scheduler scheduler;
    HistoryLines history;
};

// The scheduler's signals as text, in the order they came.
void recordSignals(const Scheduler &scheduler, QObject &context, QStringList &events) {
    QObject::connect(&scheduler, &Scheduler::relayStateChanged, &context, [&](int, RelayState state) {
        events << QString("state %1").arg(static_cast<int>(state));
    });
    QObject::connect(&scheduler, &Scheduler::historyAppended, &context,
                     [&](const QStringList &lines) { events << lines; });
}

// A switching as text: the time text of its second, the day it falls on from the day of fromSecond
// (-1, 0 or 1) and the state it leaves, "08:00:00+0 ON"; "none" for none.
QString describe(const Schedule &schedule, std::int64_t fromSecond, const std::optional<Switching> &found) {
    if (!found)
        return "none";
    const auto day = [](std::int64_t second) { return floorDiv(second, std::int64_t{86400}); };
    const std::int64_t days = day(found->utcSecond) - day(fromSecond);
    return QString("%1%2%3 %4")
        .arg(QString::fromStdString(schedule.timeTextOf(found->utcSecond)),
             QLatin1String(days < 0 ? "" : "+"), QString::number(days),
             QLatin1String(found->state == RelayState::On    ? "ON"
                           : found->state == RelayState::Off ? "OFF"
                                                             : "NONE"));
}

// The first second of the day from first on, one step apart, whose time text equals text: each second
// converted by itself.
std::optional<std::int64_t> firstSecondOf(const Schedule &schedule, const std::string &text,
                                          std::int64_t first, int step) {
    for (std::int64_t i = 0; i < Schedule::LookSeconds; ++i)
        if (schedule.timeTextOf(first + i * step) == text)
            return first + i * step;
    return std::nullopt;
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
        const int none = int(RelayState::None), on = int(RelayState::On), off = int(RelayState::Off);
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
        bench.scheduler.tick();
        QCOMPARE(bench.scheduler.lastTimeText(), std::string("08:05:09"));
        QCOMPARE(bench.link.names(), frames);
        QCOMPARE(int(bench.scheduler.relayState()), state);
        QCOMPARE(bench.history.lines(), history);
    }

    // The walk finds its rows through an index that follows the table: whatever the table went through
    // between two ticks (cell edits, new sizes, loads, clearTable()), a tick acts exactly as a walk of
    // every row would, in row order, one-column failure and rows whose days cannot be read included.
    void walkFollowsEveryChangeOfTheTable() {
        const std::string times[] = {"08:05:09", "08:05:10", "8:05:09", ""};
        std::mt19937 random(20261216);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        FakeClock clock;
        ScheduleTable table;
        RecordingLink link(clock);
        const LocalZone zone;
        Schedule schedule(table, zone);
        schedule.setLocaleItems(Colon24);
        Scheduler scheduler(schedule, link, clock);
        // The seconds of 08:05:09 and 08:05:10, UTC.
        const std::int64_t seconds[] = {8 * 3600 + 5 * 60 + 9, 8 * 3600 + 5 * 60 + 10};
        for (int round = 0; round < 3000; ++round) {
            switch (pick(10)) {
            case 0:
                table.setRowCount(pick(14));
                break;
            case 1:
                table.setColumnCount(pick(4));
                break;
            case 2:
                (void)failureOf([&] { table.clearTable(); });
                break;
            case 3: {
                std::string file = "h,i\r\n";
                for (int line = pick(12); line > 0; --line)
                    file += times[pick(4)] + (pick(3) ? "," + times[pick(4)] : std::string()) + "\r\n";
                applyScheduleText(table, file);
                break;
            }
            default:
                if (table.columnCount() > 0 && table.rowCount() > 0)
                    table.setCell(pick(table.columnCount()), pick(table.rowCount()), times[pick(4)]);
            }
            // The walk of every row, as the tick is meant to do it.
            const int chosen = pick(2);
            const std::string now = times[chosen];
            QStringList expected;
            QString expectedFailure = NoFailure;
            try {
                for (int row = 1; row < table.rowCount(); ++row) {
                    if (table.cell(0, row).empty())
                        continue;
                    // A days cell holding a time cannot be read as days: the row acts on no day.
                    if (table.columnCount() > ScheduleTable::DaysColumn &&
                        !table.cell(ScheduleTable::DaysColumn, row).empty())
                        continue;
                    const bool start = table.cell(0, row) == now, end = table.cell(1, row) == now;
                    if (start)
                        expected << "ON";
                    if (end)
                        expected << "OFF";
                }
            } catch (const CellIndexError &failure) {
                expectedFailure = QString::fromUtf8(failure.what());
            }
            link.frames.clear();
            QCOMPARE(failureOf([&] { scheduler.walkSecond(seconds[chosen]); }), expectedFailure);
            QCOMPARE(link.names(), expected);
        }
    }

    void fractionOfTheSecondIsDropped() {
        Bench bench({"08:05:09|"}, at(8, 5, 9, 999));
        QCOMPARE(bench.scheduler.timeTextNow(), std::string("08:05:09"));
        bench.schedule.setLocaleItems({false, '.'});
        QCOMPARE(bench.scheduler.timeTextNow(), std::string("8.05.09"));
    }

    void tableWithoutDataRowsOnlySetsRef() {
        Bench bench({"08:05:09|"});
        bench.table.setRowCount(1);
        bench.scheduler.tick();
        QCOMPARE(bench.scheduler.lastTimeText(), std::string("08:05:09"));
        bench.table.setColumnCount(0);
        bench.clock.advance(1000);
        bench.scheduler.tick();
        QCOMPARE(bench.scheduler.lastTimeText(), std::string("08:05:10"));
        QVERIFY(bench.link.frames.empty());
        QVERIFY(bench.history.count() == 0);
    }

    void oneColumnTableStopsAtTheFirstStartTime() {
        Bench bench({"|08:05:09", "|", "07:00:00|", "08:05:09|"});
        bench.table.setColumnCount(1);
        for (int tick = 0; tick < 3; ++tick) {
            QCOMPARE(bench.failure(), QString("Index Out of range Cell[Col=1 Row=3]"));
            bench.clock.advance(1000);
        }
        QVERIFY(bench.link.frames.empty());
        QVERIFY(bench.history.count() == 0);
        QCOMPARE(bench.scheduler.relayState(), RelayState::None);
    }

    // A failing walk does not keep the later seconds of a late tick from being handled.
    void failureInACatchUpIsRaisedOnceAfterEverySecond() {
        Bench bench({"08:05:20|"});
        bench.table.setColumnCount(1);
        QVERIFY(bench.failure() != NoFailure);
        bench.clock.advance(3000);
        QCOMPARE(bench.failure(), QString("Index Out of range Cell[Col=1 Row=1]"));
        QCOMPARE(bench.scheduler.lastTimeText(), std::string("08:05:12"));
    }

    void relayStateAndHistory() {
        Bench bench({"08:05:09|08:05:10"});
        QObject receiver;
        QStringList events;
        recordSignals(bench.scheduler, receiver, events);
        QCOMPARE(bench.scheduler.relayState(), RelayState::None);
        bench.scheduler.tick();
        bench.clock.advance(1000);
        bench.scheduler.tick();
        bench.scheduler.setRelayState(RelayState::Off);
        QCOMPARE(bench.history.lines(), (QStringList{"08:05:09", "08:05:10"}));
        bench.history.clear();
        QVERIFY(bench.history.count() == 0);
        QCOMPARE(events, (QStringList{"state 1", "08:05:09", "state 2", "08:05:10", "state 2"}));
    }

    // The signals carry values: a receiver on another thread gets them queued, in order, each with its
    // own copy.
    void signalsReachAReceiverOnAnotherThread() {
        Bench bench({"08:05:09|08:05:10"});
        QThread thread;
        QObject receiver;
        receiver.moveToThread(&thread);
        QStringList events;
        recordSignals(bench.scheduler, receiver, events);
        thread.start();
        bench.scheduler.tick();
        bench.clock.advance(1000);
        bench.scheduler.tick();
        // Delivered after everything queued before it.
        QMetaObject::invokeMethod(
            &receiver, [&] { thread.quit(); }, Qt::QueuedConnection);
        QVERIFY(thread.wait(5000));
        QCOMPARE(events, (QStringList{"state 1", "08:05:09", "state 2", "08:05:10"}));
    }

    // A tick hands its lines on in one batch; a catch-up of a whole day in batches of at most
    // HistoryBatchLines, every line in order, and the relay still gets one frame.
    void historyComesInBatches() {
        QStringList rows;
        // Every second of the day matches one row: 86,400 lines for a day's catch-up.
        for (int s = 0; s < 86400; ++s)
            rows << QString::asprintf("%02d:%02d:%02d|", s / 3600, s / 60 % 60, s % 60);
        Bench bench(rows, at(12, 0, 0, 5));
        QList<qsizetype> batches;
        QObject::connect(&bench.scheduler, &Scheduler::historyAppended, &bench.scheduler,
                         [&](const QStringList &lines) { batches << lines.size(); });
        bench.scheduler.tick();
        QCOMPARE(batches, QList<qsizetype>{1});

        batches.clear();
        bench.clock.advance(24LL * 3600 * 1000);
        bench.scheduler.tick();
        QCOMPARE(std::accumulate(batches.begin(), batches.end(), qsizetype(0)), qsizetype(86400));
        QVERIFY(batches.size() >= 86400 / Scheduler::HistoryBatchLines);
        for (const qsizetype batch : batches)
            QVERIFY(batch <= Scheduler::HistoryBatchLines);
        QCOMPARE(bench.history.count(), 1 + 86400);
        QCOMPARE(bench.history.line(1), std::string("12:00:01"));
        QCOMPARE(bench.history.line(86400), std::string("12:00:00"));
        QCOMPARE(bench.link.names(), (QStringList{"ON", "ON"}));
    }

    // The late tick handles both seconds: both times reach the history, and the relay gets only the
    // command it is left with.
    void lateTickHandlesTheSecondItSkipped() {
        Bench bench({"08:05:09|08:05:10"}, at(8, 5, 8, 5));
        bench.scheduler.tick();
        bench.clock.advance(2295); // 08:05:10.300
        bench.scheduler.tick();
        QCOMPARE(bench.link.names(), QStringList{"OFF"});
        QCOMPARE(bench.scheduler.relayState(), RelayState::Off);
        QCOMPARE(bench.history.lines(), (QStringList{"08:05:09", "08:05:10"}));
        QCOMPARE(bench.scheduler.lastTimeText(), std::string("08:05:10"));
    }

    void secondReadTwiceActsOnce() {
        Bench bench({"08:05:09|"}, at(8, 5, 9, 5));
        bench.scheduler.tick();
        bench.clock.advance(985);
        bench.scheduler.tick();
        QCOMPARE(bench.link.names(), QStringList{"ON"});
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

        const std::int64_t dayStart = at(0, 0, 0, 0);
        const std::int64_t dayEnd = dayStart + 86400 * 1000LL;
        Bench bench(rows, dayStart + 5);
        std::vector<std::int64_t> appendedAt; // the wall clock at each history line
        QObject::connect(
            &bench.scheduler, &Scheduler::historyAppended, &bench.scheduler, [&](const QStringList &lines) {
                appendedAt.insert(appendedAt.end(), static_cast<size_t>(lines.size()), bench.clock.wallMs());
            });
        auto tick = [&] {
            const std::size_t lines = std::size_t(bench.history.count()), frames = bench.link.frames.size();
            bench.scheduler.tick();
            const std::size_t newLines = std::size_t(bench.history.count()) - lines;
            const std::size_t newFrames = bench.link.frames.size() - frames;
            QCOMPARE(newFrames, std::size_t(newLines > 0 ? 1 : 0));
            if (newFrames)
                QCOMPARE(bench.link.names().constLast(),
                         frameOf[QString::fromStdString(bench.history.line(bench.history.count() - 1))]);
        };
        tick();
        std::mt19937 random(20261215);
        std::uniform_int_distribution<int> jitter(-300, 300), lateness(0, 49);
        for (std::int64_t boundary = dayStart + 1000; boundary <= dayEnd - 3000; boundary += 1000) {
            const std::int64_t due = boundary + 5 + jitter(random) + (lateness(random) == 0 ? 1500 : 0);
            bench.clock.advance(std::max<std::int64_t>(due - bench.clock.wall, 1));
            tick();
        }
        // The last tick stays within the day, so that only the switchings of this day act.
        bench.clock.advance(dayEnd - 1 - bench.clock.wall);
        tick();

        const QStringList history = bench.history.lines();
        QCOMPARE(history.size(), qsizetype(expected.size()));
        auto want = expected.begin();
        for (qsizetype i = 0; i < history.size(); ++i, ++want) {
            const std::int64_t delay =
                appendedAt[static_cast<std::size_t>(i)] - (dayStart + want->first * 1000);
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
        QTest::newRow("8 periods: left off") << eightPeriods << QStringList{"OFF"} << int(RelayState::Off);
        QStringList leftOn = eightPeriods;
        leftOn << "08:05:19|08:06:00";
        QTest::newRow("8 periods and one still on") << leftOn << QStringList{"ON"} << int(RelayState::On);
        QTest::newRow("nothing in the freeze")
            << QStringList{"09:00:00|09:30:00"} << QStringList{} << int(RelayState::None);
    }

    void freezeSendsOnlyTheLastCommand() {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, frames);
        QFETCH(int, state);
        Bench bench(rows, at(8, 5, 0, 5));
        bench.scheduler.tick();
        bench.clock.advance(20 * 1000 + 295); // frozen for 20 s
        bench.scheduler.tick();
        QCOMPARE(bench.link.names(), frames);
        QCOMPARE(int(bench.scheduler.relayState()), state);
        QStringList times;
        for (const QString &row : rows)
            for (const QString &time : row.split('|'))
                if (time <= "08:05:20")
                    times << time;
        std::sort(times.begin(), times.end());
        QCOMPARE(bench.history.lines(), times);
        // The next tick, on time, acts as ever.
        bench.clock.advance(1000);
        bench.scheduler.tick();
        QCOMPARE(bench.link.names(), frames);
    }

    // Resuming sets the relay as the table's last 24 hours left it, without touching the history.
    void resumeSendsTheStateTheLastDayLeft_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<int>("state");
        QTest::newRow("inside a period")
            << QStringList{"08:00:00|12:00:00"} << QStringList{"ON"} << int(RelayState::On);
        QTest::newRow("after a period")
            << QStringList{"07:00:00|09:00:00"} << QStringList{"OFF"} << int(RelayState::Off);
        QTest::newRow("period over midnight, yesterday evening")
            << QStringList{"22:00:00|06:00:00", "11:00:00|"} << QStringList{"OFF"} << int(RelayState::Off);
        QTest::newRow("starting this very second")
            << QStringList{"10:00:00|11:00:00"} << QStringList{"ON"} << int(RelayState::On);
        QTest::newRow("start and end together: off")
            << QStringList{"09:00:00|09:00:00"} << QStringList{"OFF"} << int(RelayState::Off);
        QTest::newRow("an end without a start acts not")
            << QStringList{"|09:00:00", "08:00:00|"} << QStringList{"ON"} << int(RelayState::On);
        QTest::newRow("later rows win within a second") << QStringList{"09:00:00|", "|", "07:00:00|09:00:00"}
                                                        << QStringList{"OFF"} << int(RelayState::Off);
        QTest::newRow("no time that ever comes")
            << QStringList{"8:00:00|10:30", "|"} << QStringList{} << int(RelayState::None);
    }

    void resumeSendsTheStateTheLastDayLeft() {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, frames);
        QFETCH(int, state);
        Bench bench(rows, at(10, 0, 0, 300));
        bench.scheduler.resume();
        QCOMPARE(bench.link.names(), frames);
        QCOMPARE(int(bench.scheduler.relayState()), state);
        QVERIFY(bench.history.count() == 0);
        QVERIFY(bench.scheduler.lastTimeText().empty());
    }

    void resumeOfAOneColumnTableSendsNothing() {
        Bench bench({"08:00:00|"});
        bench.table.setColumnCount(1);
        QCOMPARE(bench.scheduler.resume(), (std::vector<RelayCommand>{{1, RelayState::None}}));
        QVERIFY(bench.link.frames.empty());
    }

    // A resumed second counts as handled: a tick in the same second sends it again no more, and a late
    // first tick catches up the seconds after it.
    void resumedSecondsAreHandled() {
        Bench bench({"08:00:00|", "08:00:02|08:00:03"}, at(8, 0, 0, 300));
        QCOMPARE(bench.scheduler.resume(), (std::vector<RelayCommand>{{1, RelayState::On}}));
        bench.clock.advance(600);
        bench.scheduler.tick();
        QCOMPARE(bench.link.names(), QStringList{"ON"});
        bench.clock.advance(2500);
        bench.scheduler.tick();
        QCOMPARE(bench.link.names(), (QStringList{"ON", "OFF"}));
        QCOMPARE(bench.history.lines(), (QStringList{"08:00:02", "08:00:03"}));
    }

    // The next and the last switching of the table from a second: the first second after it within 24
    // hours, or the latest up to it (itself included) over the last 24 hours, whose time matches, with
    // the state its last match leaves.
    void nextAndLastSwitching_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("latest");
        const QStringList day{"08:00:00|20:00:00"};
        QTest::newRow("next ON") << day << qint64(at(7, 0, 0)) << "08:00:00+0 ON"
                                 << "20:00:00-1 OFF";
        QTest::newRow("next OFF") << day << qint64(at(9, 0, 0)) << "20:00:00+0 OFF"
                                  << "08:00:00+0 ON";
        QTest::newRow("its own second is last, not next")
            << day << qint64(at(8, 0, 0, 999)) << "20:00:00+0 OFF"
            << "08:00:00+0 ON";
        QTest::newRow("across midnight")
            << QStringList{"22:00:00|06:00:00"} << qint64(at(23, 0, 0)) << "06:00:00+1 OFF"
            << "22:00:00+0 ON";
        QTest::newRow("the same time a day later")
            << QStringList{"08:00:00|"} << qint64(at(8, 0, 0)) << "08:00:00+1 ON"
            << "08:00:00+0 ON";
        QTest::newRow("rows in one second: the last match")
            << QStringList{"09:00:00|", "07:00:00|09:00:00"} << qint64(at(8, 0, 0)) << "09:00:00+0 OFF"
            << "07:00:00+0 ON";
        QTest::newRow("start and end together")
            << QStringList{"09:00:00|09:00:00"} << qint64(at(8, 0, 0)) << "09:00:00+0 OFF"
            << "09:00:00-1 OFF";
        QTest::newRow("an end without a start acts not")
            << QStringList{"|09:00:00", "10:00:00|"} << qint64(at(8, 0, 0)) << "10:00:00+0 ON"
            << "10:00:00-1 ON";
        QTest::newRow("no time that ever comes")
            << QStringList{"8:00:00|10:30", "|"} << qint64(at(8, 0, 0)) << "none"
            << "none";
        QTest::newRow("no data rows") << QStringList{} << qint64(at(8, 0, 0)) << "none"
                                      << "none";
    }

    void nextAndLastSwitching() {
        QFETCH(QStringList, rows);
        QFETCH(qint64, at);
        QFETCH(QString, next);
        QFETCH(QString, latest);
        Bench bench(rows, at);
        const std::int64_t second = floorDiv(at, 1000);
        QCOMPARE(describe(bench.schedule, second, bench.schedule.nextSwitching(1, second)), next);
        QCOMPARE(describe(bench.schedule, second, bench.schedule.lastSwitching(1, second)), latest);
        // Looking is no tick: nothing is sent, lastTimeText and the history stay as they were.
        QVERIFY(bench.link.frames.empty());
        QVERIFY(bench.scheduler.lastTimeText().empty());
        QCOMPARE(bench.history.count(), 0);
    }

    void oneColumnTableHasNoSwitching() {
        Bench bench({"08:00:00|", "09:00:00|"}, at(7, 0, 0));
        bench.table.setColumnCount(1);
        const std::int64_t second = floorDiv(at(7, 0, 0), 1000);
        QVERIFY(!bench.schedule.nextSwitching(1, second));
        QVERIFY(!bench.schedule.lastSwitching(1, second));
    }

    // The seconds of the walk are found a minute at a time where the zone allows: around a change of
    // offset, or a leap second, each time text is the one the second itself converts to. Each time text
    // of the hours around the change, looked for from each side, is found at the second that a search
    // second by second finds.
    void switchingsAcrossChangesOfTheZone_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("change"); // a UTC second near the change
        const auto second = [](std::int64_t ms) { return qint64(floorDiv(ms, 1000)); };
        QTest::newRow("spring forward") << QByteArray("Europe/Paris") << second(utcMs(2026, 3, 29, 1, 0, 0));
        QTest::newRow("fall back") << QByteArray("Europe/Paris") << second(utcMs(2026, 10, 25, 1, 0, 0));
        QTest::newRow("half an hour")
            << QByteArray("Australia/Lord_Howe") << second(utcMs(2026, 4, 4, 15, 0, 0));
        QTest::newRow("a day skipped") << QByteArray("Pacific/Apia") << second(utcMs(2011, 12, 30, 10, 0, 0));
        // The zone counts leap seconds: 26 of them lie before the one at the end of 2016.
        QTest::newRow("leap second") << QByteArray("right/UTC") << second(utcMs(2017, 1, 1, 0, 0, 26));
    }

    void switchingsAcrossChangesOfTheZone() {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, change);
        TzScope scope(zone.constData());
        Bench bench({"x|"}, change * 1000);
        std::mt19937 random(20261216);
        for (int round = 0; round < 40; ++round) {
            const std::int64_t text = change + std::uniform_int_distribution<int>(-5400, 5400)(random);
            const std::int64_t from = change + std::uniform_int_distribution<int>(-5400, 5400)(random);
            const std::string timeText = bench.schedule.timeTextOf(text);
            bench.table.setCell(0, 1, timeText);
            const std::optional<Switching> next = bench.schedule.nextSwitching(1, from);
            const std::optional<Switching> latest = bench.schedule.lastSwitching(1, from);
            // A day of 25 hours leaves the texts of an hour out of some 24 hours of it.
            const auto second = [](const std::optional<Switching> &found) {
                return found ? std::optional<std::int64_t>(found->utcSecond) : std::nullopt;
            };
            QCOMPARE(second(next), firstSecondOf(bench.schedule, timeText, from + 1, 1));
            QCOMPARE(second(latest), firstSecondOf(bench.schedule, timeText, from, -1));
            QVERIFY(!next || next->state == RelayState::On);
        }
    }

    // The table was replaced while running: the relay is set as the new table's last day leaves it, up to
    // the last second the ticks handled, with a frame only where its state changes, OFF where no time
    // matched.
    void reconcileSendsOnlyAChange_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("frames");
        const QStringList on{"08:00:00|12:00:00"};
        QTest::newRow("ON stays ON") << on << QStringList{"07:00:00|13:00:00"} << QStringList{};
        QTest::newRow("ON to OFF") << on << QStringList{"07:00:00|09:00:00"} << QStringList{"OFF"};
        QTest::newRow("ON, no time any more") << on << QStringList{"|"} << QStringList{"OFF"};
        QTest::newRow("OFF to ON") << QStringList{"07:00:00|09:00:00"} << on << QStringList{"ON"};
        QTest::newRow("OFF, no time any more")
            << QStringList{"07:00:00|09:00:00"} << QStringList{"|"} << QStringList{};
    }

    void reconcileSendsOnlyAChange() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, frames);
        Bench bench(before, at(10, 0, 0, 5));
        bench.scheduler.resume();
        bench.scheduler.tick();
        bench.link.frames.clear();
        bench.clock.advance(400);
        bench.table = tableOf(after);
        QCOMPARE(bench.scheduler.reconcile(), frames.isEmpty()         ? RelayState::None
                                              : frames.first() == "ON" ? RelayState::On
                                                                       : RelayState::Off);
        QCOMPARE(bench.link.names(), frames);
        QVERIFY(bench.scheduler.relayState() != RelayState::None);
        QCOMPARE(bench.history.count(), 0);
    }

    // The state looks back from the last second the ticks handled: a second not yet handled is left to its
    // tick, which acts by the new table.
    void reconcileLeavesTheSecondsNotHandledToTheTicks() {
        Bench bench({"07:00:00|09:00:00"}, at(9, 59, 59, 5));
        bench.scheduler.resume();
        bench.scheduler.tick();
        bench.clock.advance(1000); // 10:00:00 has begun, and its tick is still to come
        bench.table = tableOf({"10:00:00|11:00:00"});
        QCOMPARE(bench.scheduler.reconcile(), RelayState::None);
        QCOMPARE(bench.link.names(), QStringList{"OFF"}); // the resume's
        bench.scheduler.tick();
        QCOMPARE(bench.link.names(), (QStringList{"OFF", "ON"}));
        QCOMPARE(bench.history.lines(), QStringList{"10:00:00"});
    }

    // What the service shows as its status: the relay's state, since when the table has it so, and the
    // next switching.
    void statusText_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        const int none = int(RelayState::None), on = int(RelayState::On), off = int(RelayState::Off);
        const QStringList day{"08:00:00|20:00:00"};
        QTest::newRow("ON") << day << on << "relay ON since 08:00:00, next OFF at 20:00:00";
        QTest::newRow("OFF by a Stop: no since") << day << off << "relay OFF, next OFF at 20:00:00";
        QTest::newRow("OFF") << QStringList{"06:00:00|09:00:00"} << off
                             << "relay OFF since 09:00:00, next ON at 06:00:00";
        QTest::newRow("no switching ahead")
            << QStringList{"|"} << off << "relay OFF, no switching in the next 24 hours";
        QTest::newRow("not set yet") << day << none << "relay not set yet, next OFF at 20:00:00";
        // It is 10:00: a switching at 11:00 in the last 24 hours was yesterday's.
        QTest::newRow("since yesterday")
            << QStringList{"11:00:00|"} << on << "relay ON since yesterday 11:00:00, next ON at 11:00:00";
        QTest::newRow("since just after midnight")
            << QStringList{"00:00:00|23:59:59"} << on << "relay ON since 00:00:00, next OFF at 23:59:59";
    }

    void statusText() {
        QFETCH(QStringList, rows);
        QFETCH(int, state);
        QFETCH(QString, text);
        Bench bench(rows, at(10, 0, 0));
        if (state != int(RelayState::None))
            bench.scheduler.setRelayState(RelayState(state));
        QCOMPARE(relayStatusText(bench.scheduler, floorDiv(at(10, 0, 0), 1000)), text);
    }

    // The look-ahead crosses midnight: from the day's last seconds, a switching at 00:00:00 is the next.
    void statusLooksAheadPastMidnight_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("second"); // of the day
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        const int on = int(RelayState::On), off = int(RelayState::Off);
        const int lastSecond = 23 * 3600 + 59 * 60 + 59;
        QTest::newRow("23:59:59, ON at midnight") << QStringList{"00:00:00|06:00:00"} << lastSecond << off
                                                  << "relay OFF since 06:00:00, next ON at 00:00:00";
        QTest::newRow("23:59:58, ON at midnight") << QStringList{"00:00:00|06:00:00"} << lastSecond - 1 << off
                                                  << "relay OFF since 06:00:00, next ON at 00:00:00";
        QTest::newRow("23:59:59, OFF at midnight") << QStringList{"23:59:59|00:00:00"} << lastSecond << on
                                                   << "relay ON since 23:59:59, next OFF at 00:00:00";
    }

    void statusLooksAheadPastMidnight() {
        QFETCH(QStringList, rows);
        QFETCH(int, second);
        QFETCH(int, state);
        QFETCH(QString, text);
        const std::int64_t now = at(second / 3600, second / 60 % 60, second % 60);
        Bench bench(rows, now);
        bench.scheduler.setRelayState(RelayState(state));
        QCOMPARE(relayStatusText(bench.scheduler, floorDiv(now, 1000)), text);
    }

    // Under an override the status says the mode, and for an until-next one the table's time that ends it.
    void statusTextUnderAnOverride_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("text");
        const QStringList day{"08:00:00|20:00:00"};
        QTest::newRow("ON permanent") << int(OverrideMode::On) << day << "relay ON, manual ON permanent";
        QTest::newRow("OFF permanent") << int(OverrideMode::Off) << day << "relay OFF, manual OFF permanent";
        QTest::newRow("ON until next") << int(OverrideMode::OnUntilNext) << QStringList{"06:00:00|09:00:00"}
                                       << "relay ON, manual ON until 06:00:00";
        QTest::newRow("OFF until next")
            << int(OverrideMode::OffUntilNext) << day << "relay OFF, manual OFF until 20:00:00";
        QTest::newRow("until next, no time ahead") << int(OverrideMode::OffUntilNext) << QStringList{"|"}
                                                   << "relay OFF, manual OFF until the table's next time";
    }

    void statusTextUnderAnOverride() {
        QFETCH(int, mode);
        QFETCH(QStringList, rows);
        QFETCH(QString, text);
        Bench bench(rows, at(10, 0, 0));
        bench.scheduler.changeMode(OverrideMode(mode));
        QCOMPARE(relayStatusText(bench.scheduler, floorDiv(at(10, 0, 0), 1000)), text);
    }

    // A table replaced under an override leaves the relay as the override set it.
    void reconcileLeavesAnOverrideAlone() {
        Bench bench({"07:00:00|09:00:00"}, at(10, 0, 0));
        bench.scheduler.changeMode(OverrideMode::Off);
        bench.table = tableOf({"08:00:00|12:00:00"});
        QCOMPARE(bench.scheduler.reconcile(), RelayState::None);
        QCOMPARE(bench.link.names(), QStringList{"OFF"});
        bench.scheduler.changeMode(OverrideMode::Auto);
        QCOMPARE(bench.link.names(), (QStringList{"OFF", "ON"}));
    }

    void statusTextShowsTimeTexts() {
        Bench bench({"8.00.00|20.00.00"}, at(10, 0, 0));
        bench.schedule.setLocaleItems({false, '.'});
        bench.scheduler.setRelayState(RelayState::On);
        QCOMPARE(relayStatusText(bench.scheduler, floorDiv(at(10, 0, 0), 1000)),
                 "relay ON since 8.00.00, next OFF at 20.00.00");
    }

    void clockSetBackRepeatsItsTimes() {
        Bench bench({"09:45:00|09:50:00"}, at(9, 40, 0));
        bench.tickEachSecondUntil(at(10, 30, 0));
        bench.clock.setWall(bench.clock.wall - 3600LL * 1000);
        bench.tickEachSecondUntil(at(10, 0, 0));
        QCOMPARE(bench.history.lines(), (QStringList{"09:45:00", "09:50:00", "09:45:00", "09:50:00"}));
    }

    void clockSetForwardSkipsItsTimes() {
        Bench bench({"09:30:00|10:15:00"}, at(9, 0, 0));
        bench.tickEachSecondUntil(at(9, 10, 0));
        bench.clock.setWall(bench.clock.wall + 3600LL * 1000);
        bench.tickEachSecondUntil(at(10, 20, 0));
        QCOMPARE(bench.link.names(), QStringList{"OFF"});
        QCOMPARE(bench.history.lines(), QStringList{"10:15:00"});
    }

    // A time-sync correction of 1.5 s back is no clock change: nothing repeats.
    void smallStepBackRepeatsNothing() {
        Bench bench({"08:05:09|08:05:11"}, at(8, 5, 8));
        bench.scheduler.tick();
        bench.tickEachSecondUntil(at(8, 5, 10));
        bench.clock.setWall(bench.clock.wall - 1500);
        bench.tickEachSecondUntil(at(8, 5, 12));
        QCOMPARE(bench.link.names(), (QStringList{"ON", "OFF"}));
    }

    // A step of the wall clock is how far it moved beyond the time that really passed, whether the next
    // tick comes on time or late. Beyond 2 s either way it is a clock change and only the current second is
    // handled: after a step back the times repeated act again, after a step forward the skipped ones never
    // do. Up to 2 s it is jitter: caught up forward, never repeated back.
    void clockStepIsMeasuredAgainstTheTimeThatPassed_data() {
        QTest::addColumn<qint64>("step");      // ms the wall clock is set by after the tick of 08:00:10
        QTest::addColumn<qint64>("elapsed");   // ms that really pass until the next tick
        QTest::addColumn<int>("firstHandled"); // the first second handled after the step; up to :16 follow
        QTest::newRow("-3 s, on time: repeated") << qint64(-3000) << qint64(1000) << 8;
        QTest::newRow("-3 s, late: repeated") << qint64(-3000) << qint64(2500) << 9;
        QTest::newRow("-2 s, on time") << qint64(-2000) << qint64(1000) << 11;
        QTest::newRow("-2 s, late") << qint64(-2000) << qint64(2500) << 11;
        QTest::newRow("-1.9 s, on time") << qint64(-1900) << qint64(1000) << 11;
        QTest::newRow("-1.9 s, late") << qint64(-1900) << qint64(2500) << 11;
        QTest::newRow("+1.9 s, on time: caught up") << qint64(1900) << qint64(1000) << 11;
        QTest::newRow("no step, late: caught up") << qint64(0) << qint64(2500) << 11;
        QTest::newRow("+2.1 s, on time: skipped") << qint64(2100) << qint64(1000) << 13;
        QTest::newRow("+2.1 s, late: skipped") << qint64(2100) << qint64(2500) << 14;
        QTest::newRow("+3 s, on time: skipped") << qint64(3000) << qint64(1000) << 14;
        QTest::newRow("+3 s, late: skipped") << qint64(3000) << qint64(2500) << 15;
    }

    void clockStepIsMeasuredAgainstTheTimeThatPassed() {
        QFETCH(qint64, step);
        QFETCH(qint64, elapsed);
        QFETCH(int, firstHandled);
        // Every second from 08:00:05 to 08:00:20 is a start or an end time: the history names each second
        // handled.
        QStringList rows;
        for (int second = 5; second < 20; second += 2)
            rows << QString::asprintf("08:00:%02d|08:00:%02d", second, second + 1);
        Bench bench(rows, at(8, 0, 5));
        bench.scheduler.tick();
        bench.tickEachSecondUntil(at(8, 0, 10));
        QCOMPARE(bench.scheduler.lastTimeText(), std::string("08:00:10"));
        bench.history.clear();

        bench.clock.setWall(bench.clock.wall + step);
        bench.clock.advance(elapsed);
        bench.scheduler.tick();
        bench.tickEachSecondUntil(at(8, 0, 17, 0));
        QStringList handled;
        for (int second = firstHandled; second <= 16; ++second)
            handled << QString::asprintf("08:00:%02d", second);
        QCOMPARE(bench.history.lines(), handled);
    }

    void resumeFromSuspendCatchesUpInOrder() {
        Bench bench({"08:10:00|08:20:00"}, at(8, 5, 0));
        bench.scheduler.tick();
        bench.clock.advance(30LL * 60 * 1000);
        bench.scheduler.tick();
        QCOMPARE(bench.history.lines(), (QStringList{"08:10:00", "08:20:00"}));
        QCOMPARE(bench.link.names(), QStringList{"OFF"});
        QCOMPARE(bench.scheduler.lastTimeText(), std::string("08:35:00"));
    }

    void catchUpCoversAtMostADay() {
        Bench bench({"08:10:00|"}, at(8, 5, 0));
        bench.scheduler.tick();
        bench.clock.advance(30LL * 3600 * 1000);
        bench.scheduler.tick();
        QCOMPARE(bench.link.names(), QStringList{"ON"});
    }

    void startHandlesOnlyItsOwnSecond() {
        Bench bench({"08:00:30|"}, at(8, 0, 0));
        bench.scheduler.tick();
        bench.clock.advance(60 * 1000 + 295); // stopped for a minute, then started
        bench.scheduler.restart();
        bench.clock.advance(710);
        bench.scheduler.tick();
        QVERIFY(bench.link.frames.empty());
        QCOMPARE(bench.scheduler.lastTimeText(), std::string("08:01:01"));
    }

    void daylightSavingFollowsLocalTime_data() {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<QStringList>("history");
        QTest::newRow("spring: 02:xx never comes")
            << qint64(utcMs(2026, 3, 29, 0, 0, 0)) << qint64(utcMs(2026, 3, 29, 2, 0, 0))
            << QStringList{"01:30:00", "03:30:00"};
        QTest::newRow("autumn: 02:xx comes twice")
            << qint64(utcMs(2026, 10, 24, 23, 0, 0)) << qint64(utcMs(2026, 10, 25, 3, 0, 0))
            << QStringList{"01:30:00", "02:30:00", "02:30:00", "03:30:00"};
    }

    void daylightSavingFollowsLocalTime() {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(QStringList, history);
        if (!systemZoneMayBe("Europe/Paris"))
            QSKIP("the system's zone is not that of Paris");
        TzScope paris("Europe/Paris");
        Bench bench({"01:30:00|", "02:30:00|", "03:30:00|"}, from + 5);
        bench.scheduler.tick();
        bench.tickEachSecondUntil(to + 5);
        QCOMPARE(bench.history.lines(), history);
    }

    // The next switching: the first second after the given one whose time text the table would act on,
    // within a day, with the relay state its last match leaves.
    void nextSwitching_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("next"); // -1: none
        QTest::addColumn<int>("state");
        const int on = int(RelayState::On), off = int(RelayState::Off);
        const qint64 from = at(8, 0, 0, 0);
        const auto in = [&](qint64 seconds) { return from / 1000 + seconds; };
        QTest::newRow("a start time")
            << QByteArray("UTC") << QStringList{"08:30:00|09:00:00"} << from << in(1800) << on;
        QTest::newRow("the earliest of several rows")
            << QByteArray("UTC") << QStringList{"11:00:00|12:00:00", "07:00:00|08:00:05"} << from << in(5)
            << off;
        QTest::newRow("the given second itself does not count")
            << QByteArray("UTC") << QStringList{"08:00:00|08:00:01"} << from << in(1) << off;
        QTest::newRow("start and end at once: the end's state")
            << QByteArray("UTC") << QStringList{"08:00:10|08:00:10"} << from << in(10) << off;
        QTest::newRow("an end in a row without a start is no switching")
            << QByteArray("UTC") << QStringList{"|08:00:10", "|08:00:20", "08:00:30|"} << from << in(30)
            << on;
        QTest::newRow("tomorrow, past midnight")
            << QByteArray("UTC") << QStringList{"07:59:59|"} << from << in(86399) << on;
        QTest::newRow("no time in the table")
            << QByteArray("UTC") << QStringList{"|", "|"} << from << qint64(-1) << 0;
        QTest::newRow("times that never match")
            << QByteArray("UTC") << QStringList{"8:30:00|08.40.00"} << from << qint64(-1) << 0;
        // 02:30 comes twice on 25 October: after the first, the next is the second, an hour later.
        QTest::newRow("autumn: the repeated hour")
            << QByteArray("Europe/Paris") << QStringList{"02:30:00|"} << qint64(utcMs(2026, 10, 25, 0, 40, 0))
            << qint64(utcMs(2026, 10, 25, 1, 30, 0) / 1000) << on;
        // 02:30 never comes on 29 March, and the next day's is beyond the day looked at.
        QTest::newRow("spring: the skipped hour") << QByteArray("Europe/Paris") << QStringList{"02:30:00|"}
                                                  << qint64(utcMs(2026, 3, 28, 23, 0, 0)) << qint64(-1) << 0;
    }

    void nextSwitching() {
        QFETCH(QByteArray, zone);
        QFETCH(QStringList, rows);
        QFETCH(qint64, from);
        QFETCH(qint64, next);
        QFETCH(int, state);
        if (!systemZoneMayBe(zone))
            QSKIP("the system's zone is another");
        TzScope scope(zone.constData());
        Bench bench(rows, from);
        const std::optional<Switching> found = bench.schedule.nextSwitching(1, from / 1000);
        QCOMPARE(found.has_value(), next >= 0);
        if (found) {
            QCOMPARE(found->utcSecond, next);
            QCOMPARE(int(found->state), state);
        }
        QVERIFY(bench.link.frames.empty());
    }

    // A table of one column switches nothing: there is no next switching either.
    void nextSwitchingOfANarrowTable() {
        Bench bench({"08:30:00"});
        bench.table.setColumnCount(1);
        QCOMPARE(bench.table.columnCount(), 1);
        QVERIFY(!bench.schedule.nextSwitching(1, at(8, 0, 0) / 1000));
    }
};

QTEST_GUILESS_MAIN(TestScheduler)
#include "test_scheduler.moc"
