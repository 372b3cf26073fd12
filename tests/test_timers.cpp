#include "time/boundary_wake_linux.h"
#include "time/second_timer.h"
#include "time/ttimer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace programmateur;

Q_DECLARE_METATYPE(TSecondTimer::TWake)

namespace {

// The second timers here count periods of this length, so that a test sees several boundaries in a
// moment; the mechanism is the one that counts real seconds.
constexpr int PeriodMs = 100;
constexpr std::chrono::milliseconds Period{PeriodMs};

std::int64_t PeriodOf(std::int64_t wallMs) {
    return FloorDiv(wallMs, PeriodMs);
}

// Records the wall-clock reading of each tick of a timer, and runs the event loop until ticks come.
class TTickRecorder {
public:
    template <typename Timer> TTickRecorder(Timer &timer, const TClock &clock) {
        QObject::connect(&timer, &Timer::OnTimer, &loop_, [this, &clock] {
            ticks.push_back(clock.WallMs());
            loop_.quit();
        });
    }

    // Returns as soon as there are n ticks, or false after timeoutMs without them.
    bool WaitFor(size_t n, int timeoutMs) {
        const QDeadlineTimer deadline(timeoutMs);
        while (ticks.size() < n && !deadline.hasExpired()) {
            QTimer::singleShot(deadline.remainingTime(), &loop_, &QEventLoop::quit);
            loop_.exec();
        }
        return ticks.size() >= n;
    }

    std::vector<std::int64_t> ticks;

private:
    QEventLoop loop_;
};

// Keeps the event loop from running until the wall clock has passed the next boundary, so that a tick
// falls due without being delivered.
void BlockPastNextBoundary(const TClock &clock) {
    const std::int64_t target = (PeriodOf(clock.WallMs()) + 1) * PeriodMs + 5;
    for (std::int64_t now = clock.WallMs(); now < target; now = clock.WallMs())
        QThread::usleep(static_cast<unsigned long>((target - now) * 1000));
}

// Sets the wall clock to the time it reads, a step of well under a microsecond: enough for the kernel to
// report a setting, without disturbing anything else on the machine. Returns errno, 0 on success.
int SetWallClockToItself() {
    const auto ns = [](const timespec &t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    timespec before{}, wall{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &after);
    // The wall reading lies halfway between the two monotonic ones; what passed since then is added.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t target = ns(wall) + ns(now) - (ns(before) + ns(after)) / 2;
    const timespec set{static_cast<time_t>(target / 1'000'000'000),
                       static_cast<long>(target % 1'000'000'000)};
    return clock_settime(CLOCK_REALTIME, &set) == 0 ? 0 : errno;
}

// Leaves the process no free file descriptor for one scope: it takes the lowest free one and lowers the
// limit to just above it.
class TNoFreeDescriptor {
public:
    TNoFreeDescriptor() : taken_(open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(taken_) + 1;
        if (taken_ >= 0)
            setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~TNoFreeDescriptor() {
        if (taken_ >= 0)
            close(taken_);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    TNoFreeDescriptor(const TNoFreeDescriptor &) = delete;
    TNoFreeDescriptor &operator=(const TNoFreeDescriptor &) = delete;

    bool Holds() const {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        return fd < 0 && errno == EMFILE;
    }

private:
    const int taken_;
    rlimit saved_{};
};

} // namespace

class TestTimers : public QObject {
    Q_OBJECT

private slots:
    void delayToNextTickCountsFromTheWholeMillisecond_data() {
        QTest::addColumn<qint64>("wallMs");
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<int>("delay");
        QTest::newRow("on a boundary") << qint64(1'000'000) << 1000 << 1000;
        QTest::newRow("just past one") << qint64(1'000'001) << 1000 << 999;
        QTest::newRow("mid second") << qint64(1'000'500) << 1000 << 500;
        QTest::newRow("just before one") << qint64(1'000'999) << 1000 << 1;
        QTest::newRow("before 1970") << qint64(-1) << 1000 << 1;
        QTest::newRow("short period") << qint64(1'000'130) << 100 << 70;
    }

    void delayToNextTickCountsFromTheWholeMillisecond() {
        QFETCH(qint64, wallMs);
        QFETCH(int, periodMs);
        QFETCH(int, delay);
        QCOMPARE(TSecondTimer::DelayToNextTick(wallMs, periodMs), delay);
    }

    void wakes_data() {
        QTest::addColumn<TSecondTimer::TWake>("wake");
        QTest::newRow("kernel") << TSecondTimer::TWake::Kernel;
        QTest::newRow("qt") << TSecondTimer::TWake::Qt;
    }

    void ticksLandAfterTheirBoundaryAndReadConsecutivePeriods_data() { wakes_data(); }

    void ticksLandAfterTheirBoundaryAndReadConsecutivePeriods() {
        QFETCH(TSecondTimer::TWake, wake);
        const TSystemClock clock;

        // The first tick reads the period after the timer's creation; each later one the period after the
        // one before it: never the old one (a tick before its boundary), never one further on (a boundary
        // passed over). A busy machine may hold this process past a whole period of 100 ms, which passes a
        // boundary over through no fault of the timer: a run that shows it is measured again, and a timer
        // that aims wrong fails every run.
        QString periods;
        for (int run = 0; run < 3; ++run) {
            const std::int64_t before = clock.WallMs();
            TSecondTimer timer(clock, wake, Period);
            const std::int64_t after = clock.WallMs();
            QCOMPARE(timer.Wake(), wake);
            QVERIFY(timer.Enabled());
            TTickRecorder recorder(timer, clock);
            QVERIFY(recorder.WaitFor(4, 20 * PeriodMs));
            const std::vector<std::int64_t> &ticks = recorder.ticks;
            QVERIFY(PeriodOf(ticks[0]) >= PeriodOf(before) + 1);
            bool onTime = PeriodOf(ticks[0]) <= PeriodOf(after) + 1;
            periods = QString::number(PeriodOf(after) + 1) + ": ";
            for (size_t i = 0; i < ticks.size(); ++i) {
                QVERIFY(i == 0 || PeriodOf(ticks[i]) > PeriodOf(ticks[i - 1]));
                onTime = onTime && (i == 0 || PeriodOf(ticks[i]) == PeriodOf(ticks[i - 1]) + 1);
                periods += QString::number(PeriodOf(ticks[i])) + ' ';
            }
            if (onTime)
                return;
        }
        QFAIL(qPrintable("a boundary passed over in every run (first period due, then the ticks' periods): " +
                         periods));
    }

    void disablingDropsADueTick_data() { wakes_data(); }

    // A tick read in a period later than the one asked for is measured again, as above: a busy machine may
    // hold this process past a whole period. A tick too early fails at once.
    void disablingDropsADueTick() {
        QFETCH(TSecondTimer::TWake, wake);
        const TSystemClock clock;
        std::int64_t first = 0, after = 0;
        for (int run = 0; run < 3; ++run) {
            TSecondTimer timer(clock, wake, Period);
            TTickRecorder recorder(timer, clock);
            BlockPastNextBoundary(clock);
            timer.SetEnabled(false);
            QVERIFY(!timer.Enabled());
            QVERIFY(!recorder.WaitFor(1, PeriodMs / 4));

            // Enabling again aims at the next boundary from then.
            const std::int64_t before = clock.WallMs();
            timer.SetEnabled(true);
            after = clock.WallMs();
            QVERIFY(recorder.WaitFor(1, 10 * PeriodMs));
            first = PeriodOf(recorder.ticks[0]);
            QVERIFY(first >= PeriodOf(before) + 1);
            if (first <= PeriodOf(after) + 1)
                return;
        }
        QFAIL(qPrintable(QString("the first tick came in period %1, not %2, in every run")
                             .arg(QString::number(first), QString::number(PeriodOf(after) + 1))));
    }

    void enablingWhileEnabledKeepsADueTick_data() { wakes_data(); }

    // Measured again as above when the tick is read in a later period.
    void enablingWhileEnabledKeepsADueTick() {
        QFETCH(TSecondTimer::TWake, wake);
        const TSystemClock clock;
        std::int64_t duePeriod = 0, tickPeriod = 0;
        for (int run = 0; run < 3; ++run) {
            TSecondTimer timer(clock, wake, Period);
            TTickRecorder recorder(timer, clock);
            BlockPastNextBoundary(clock);
            duePeriod = PeriodOf(clock.WallMs());
            // No change: the due tick still comes, in the period it fell due in, not at the next boundary.
            timer.SetEnabled(true);
            QVERIFY(recorder.WaitFor(1, 10 * PeriodMs));
            tickPeriod = PeriodOf(recorder.ticks[0]);
            QVERIFY(tickPeriod >= duePeriod);
            if (tickPeriod == duePeriod)
                return;
        }
        QFAIL(qPrintable(QString("the due tick came in period %1, not %2, in every run")
                             .arg(QString::number(tickPeriod), QString::number(duePeriod))));
    }

    // The real notice: the machine's wall clock set. Run only where asked for (ctest -L machine).
    void settingTheClockTicksAtOnce() {
        if (!qEnvironmentVariableIsSet("PROGRAMMATEUR_MACHINE_TESTS"))
            QSKIP("sets the machine's wall clock: run it with ctest -L machine");
        const TSystemClock clock;
        TSecondTimer timer(clock, TSecondTimer::TWake::Kernel, Period);
        if (timer.Wake() != TSecondTimer::TWake::Kernel)
            QSKIP("no kernel timer on this system: the Qt wake notices a clock setting at its next tick");
        TTickRecorder recorder(timer, clock);
        QVERIFY(recorder.WaitFor(1, 10 * PeriodMs));

        // A time namespace cannot give a process a wall clock of its own, so the test sets the real one,
        // to the time it already reads.
        if (const int error = SetWallClockToItself(); error == EPERM)
            QSKIP("setting the wall clock needs CAP_SYS_TIME");
        else
            QCOMPARE(error, 0);
        // The setting makes a tick at once, in the period of the last one; then the boundaries go on.
        QVERIFY(recorder.WaitFor(2, PeriodMs / 2));
        const std::vector<std::int64_t> &ticks = recorder.ticks;
        QCOMPARE(PeriodOf(ticks[1]), PeriodOf(ticks[0]));
        QVERIFY(recorder.WaitFor(3, 10 * PeriodMs));
        QCOMPARE(PeriodOf(ticks[2]), PeriodOf(ticks[0]) + 1);
    }

    // The kernel's notice of a setting of the clock, given to the wake as a read would report it: the
    // timer ticks at once and aims at the next boundary again. The wake is stopped first, as a setting of
    // the clock leaves it, so that only the new aim brings the next tick.
    void clockSetNoticeTicksAtOnceAndAimsAgain() {
        const TSystemClock clock;
        std::unique_ptr<TKernelBoundaryWake> owned = TKernelBoundaryWake::Make(Period);
        QVERIFY(owned);
        TKernelBoundaryWake &wake = *owned;
        TSecondTimer timer(std::move(owned), TSecondTimer::TWake::Kernel);
        TTickRecorder recorder(timer, clock);
        QVERIFY(recorder.WaitFor(1, 10 * PeriodMs));

        wake.Disarm();
        wake.Notice(-1, ECANCELED);
        QCOMPARE(recorder.ticks.size(), size_t(2));
        QVERIFY(recorder.WaitFor(3, 10 * PeriodMs));
        QCOMPARE(PeriodOf(recorder.ticks[2]), PeriodOf(recorder.ticks[1]) + 1);

        // Nothing to read (the timer was aimed again since the event loop saw it ready) is no tick.
        wake.Notice(-1, EAGAIN);
        QCOMPARE(recorder.ticks.size(), size_t(3));
    }

    // The wake goes on at each boundary while the timer is disabled: SecondBegan comes at each, the tick
    // only while enabled, after SecondBegan of the same boundary.
    void boundariesComeInEitherRunState() {
        const TSystemClock clock;
        TSecondTimer timer(clock, TSecondTimer::TWake::Kernel, Period);
        QStringList events;
        QObject::connect(&timer, &TSecondTimer::SecondBegan, [&] { events << "second"; });
        QObject::connect(&timer, &TSecondTimer::OnTimer, [&] { events << "tick"; });
        timer.SetEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(events.size() >= 2, 10 * PeriodMs);
        QCOMPARE(events.count("tick"), 0);
        timer.SetEnabled(true);
        events.clear();
        QTRY_VERIFY_WITH_TIMEOUT(events.size() >= 2, 10 * PeriodMs);
        QCOMPARE(events.mid(0, 2), (QStringList{"second", "tick"}));
    }

    void withoutAKernelTimerTheQtWakeTicks() {
        const TSystemClock clock;
        std::unique_ptr<TSecondTimer> timer;
        {
            const TNoFreeDescriptor noFreeDescriptor;
            QVERIFY(noFreeDescriptor.Holds());
            timer = std::make_unique<TSecondTimer>(clock, TSecondTimer::TWake::Kernel, Period);
        }
        QCOMPARE(timer->Wake(), TSecondTimer::TWake::Qt);
        TTickRecorder recorder(*timer, clock);
        QVERIFY(recorder.WaitFor(2, 20 * PeriodMs));
        QCOMPARE(PeriodOf(recorder.ticks[1]), PeriodOf(recorder.ticks[0]) + 1);
    }

    void periodicTimerRestartsOnlyOnAChangeAndDropsADueTick() {
        const TSystemClock clock;
        TTimer timer;
        TTickRecorder recorder(timer, clock);
        QVERIFY(timer.Enabled());
        QCOMPARE(timer.Interval(), 1000);
        QTRY_VERIFY(timer.RemainingMs() < 950);
        timer.SetEnabled(true); // no change: the tick still comes 1000 ms after creation
        QVERIFY(timer.RemainingMs() < 950);

        QThread::msleep(static_cast<unsigned long>(timer.RemainingMs()) + 5); // due, not delivered
        timer.SetEnabled(false);
        QVERIFY(!recorder.WaitFor(1, 20));

        timer.SetEnabled(true);
        QVERIFY(timer.RemainingMs() > 950);
    }
};

QTEST_GUILESS_MAIN(TestTimers)
#include "test_timers.moc"
