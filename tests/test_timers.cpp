#include "control/second_timer.h"
#include "control/ttimer.h"
#include "tests/support/fake_clock.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

using namespace programmateur;

class TestTimers : public QObject {
    Q_OBJECT

private slots:
    void secondTimerAimsJustPastTheNextBoundary_data() {
        QTest::addColumn<qint64>("wallMs");
        QTest::addColumn<int>("delay");
        QTest::newRow("on a boundary") << qint64(1'000'000) << 1000;
        QTest::newRow("just past one") << qint64(1'000'001) << 999;
        QTest::newRow("mid second") << qint64(1'000'500) << 500;
        QTest::newRow("just before one") << qint64(1'000'999) << 1;
        QTest::newRow("before 1970") << qint64(-1) << 1;
    }

    void secondTimerAimsJustPastTheNextBoundary() {
        QFETCH(qint64, wallMs);
        QFETCH(int, delay);
        QCOMPARE(TSecondTimer::DelayToNextTick(wallMs), delay);
    }

    void secondTimerRestartsOnlyOnAChange() {
        TFakeClock clock;
        clock.wallMs = 1'000'300;
        TSecondTimer timer(clock);
        QVERIFY(timer.Enabled());
        QVERIFY(timer.RemainingMs() > 300 && timer.RemainingMs() <= 700);

        clock.wallMs = 1'000'900; // enabling again must not re-aim the tick at 100 ms
        timer.SetEnabled(true);
        QVERIFY(timer.RemainingMs() > 300);

        timer.SetEnabled(false);
        QCOMPARE(timer.RemainingMs(), -1);
        timer.SetEnabled(true);
        QVERIFY(timer.RemainingMs() <= 100);
    }

    void secondTimerTicksOnTheRealClock() {
        TSystemClock clock;
        TSecondTimer timer(clock);
        std::vector<std::int64_t> ticks;
        timer.OnTimer = [&] { ticks.push_back(clock.WallMs()); };
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 5000);
        // Each tick comes after the boundary it aimed at, so consecutive ticks read different seconds.
        QVERIFY(FloorDiv(ticks[1], 1000) > FloorDiv(ticks[0], 1000));
    }

    void disablingDropsADueTick_data() {
        QTest::addColumn<bool>("aligned");
        QTest::newRow("second timer") << true;
        QTest::newRow("toolkit timer") << false;
    }

    void disablingDropsADueTick() {
        QFETCH(bool, aligned);
        TSystemClock clock;
        TSecondTimer secondTimer(clock);
        TTimer plainTimer;
        int ticks = 0;
        secondTimer.OnTimer = plainTimer.OnTimer = [&] { ++ticks; };
        secondTimer.SetEnabled(aligned);
        plainTimer.SetEnabled(!aligned);
        QThread::msleep(1100); // the tick falls due while no event is handled
        secondTimer.SetEnabled(false);
        plainTimer.SetEnabled(false);
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(ticks, 0);
    }

    void toolkitTimerKeepsItsPeriodWhenEnabledAgain() {
        TTimer timer;
        QVERIFY(timer.Enabled());
        QCOMPARE(timer.Interval(), 1000);
        QTest::qWait(600);
        timer.SetEnabled(true); // no change: the tick still comes 1000 ms after creation
        QVERIFY(timer.RemainingMs() < 950);
        timer.SetEnabled(false);
        timer.SetEnabled(true);
        QVERIFY(timer.RemainingMs() > 950);
    }
};

QTEST_GUILESS_MAIN(TestTimers)
#include "test_timers.moc"
