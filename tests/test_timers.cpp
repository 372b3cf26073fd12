#include "time/boundary_wake_linux.h"
#include "time/second_timer.h"
#include "ui/clock_timer.h"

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

Q_DECLARE_METATYPE(SecondTimer::WakeKind)

namespace {

// The second timers here count periods of this length, so that a test sees several boundaries in a
// moment; the mechanism is the one that counts real seconds.
constexpr int PeriodMs = 100;
constexpr std::chrono::milliseconds Period{PeriodMs};

std::int64_t periodOf(std::int64_t wallMs) {
    return floorDiv(wallMs, PeriodMs);
}

// Records the wall-clock reading of each tick of a timer, and runs the event loop until ticks come.
class TickRecorder {
public:
    template <typename Timer> TickRecorder(Timer &timer, const Clock &clock) {
        QObject::connect(&timer, &Timer::timeout, &loop_, [this, &clock] {
            ticks.push_back(clock.wallMs());
            loop_.quit();
        });
    }

    // Returns as soon as there are n ticks, or false after timeoutMs without them.
    bool waitFor(size_t n, int timeoutMs) {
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
void blockPastNextBoundary(const Clock &clock) {
    const std::int64_t target = (periodOf(clock.wallMs()) + 1) * PeriodMs + 5;
    for (std::int64_t now = clock.wallMs(); now < target; now = clock.wallMs())
        QThread::usleep(static_cast<unsigned long>((target - now) * 1000));
}

// Sets the wall clock to the time it reads, a step of well under a microsecond: enough for the kernel to
// report a setting, without disturbing anything else on the machine. Returns errno, 0 on success.
int setWallClockToItself() {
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
class NoFreeDescriptor {
public:
    NoFreeDescriptor() : taken_(open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(taken_) + 1;
        if (taken_ >= 0)
            setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoFreeDescriptor() {
        if (taken_ >= 0)
            close(taken_);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoFreeDescriptor(const NoFreeDescriptor &) = delete;
    NoFreeDescriptor &operator=(const NoFreeDescriptor &) = delete;

    bool holds() const {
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
        QCOMPARE(SecondTimer::delayToNextTick(wallMs, periodMs), delay);
    }

    void wakes_data() {
        QTest::addColumn<SecondTimer::WakeKind>("wake");
        QTest::newRow("kernel") << SecondTimer::WakeKind::Kernel;
        QTest::newRow("qt") << SecondTimer::WakeKind::Qt;
    }

    void ticksLandAfterTheirBoundaryAndReadConsecutivePeriods_data() { wakes_data(); }

    void ticksLandAfterTheirBoundaryAndReadConsecutivePeriods() {
        QFETCH(SecondTimer::WakeKind, wake);
        const SystemClock clock;

        // The first tick reads the period after the timer's creation; each later one the period after the
        // one before it: never the old one (a tick before its boundary), never one further on (a boundary
        // passed over). A busy machine may hold this process past a whole period of 100 ms, which passes a
        // boundary over through no fault of the timer: a run that shows it is measured again, and a timer
        // that aims wrong fails every run.
        QString periods;
        for (int run = 0; run < 3; ++run) {
            const std::int64_t before = clock.wallMs();
            SecondTimer timer(clock, wake, Period);
            const std::int64_t after = clock.wallMs();
            QCOMPARE(timer.wake(), wake);
            QVERIFY(timer.enabled());
            TickRecorder recorder(timer, clock);
            QVERIFY(recorder.waitFor(4, 20 * PeriodMs));
            const std::vector<std::int64_t> &ticks = recorder.ticks;
            QVERIFY(periodOf(ticks[0]) >= periodOf(before) + 1);
            bool onTime = periodOf(ticks[0]) <= periodOf(after) + 1;
            periods = QString::number(periodOf(after) + 1) + ": ";
            for (size_t i = 0; i < ticks.size(); ++i) {
                QVERIFY(i == 0 || periodOf(ticks[i]) > periodOf(ticks[i - 1]));
                onTime = onTime && (i == 0 || periodOf(ticks[i]) == periodOf(ticks[i - 1]) + 1);
                periods += QString::number(periodOf(ticks[i])) + ' ';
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
        QFETCH(SecondTimer::WakeKind, wake);
        const SystemClock clock;
        std::int64_t first = 0, after = 0;
        for (int run = 0; run < 3; ++run) {
            SecondTimer timer(clock, wake, Period);
            TickRecorder recorder(timer, clock);
            blockPastNextBoundary(clock);
            timer.setEnabled(false);
            QVERIFY(!timer.enabled());
            QVERIFY(!recorder.waitFor(1, PeriodMs / 4));

            // Enabling again aims at the next boundary from then.
            const std::int64_t before = clock.wallMs();
            timer.setEnabled(true);
            after = clock.wallMs();
            QVERIFY(recorder.waitFor(1, 10 * PeriodMs));
            first = periodOf(recorder.ticks[0]);
            QVERIFY(first >= periodOf(before) + 1);
            if (first <= periodOf(after) + 1)
                return;
        }
        QFAIL(qPrintable(QString("the first tick came in period %1, not %2, in every run")
                             .arg(QString::number(first), QString::number(periodOf(after) + 1))));
    }

    void enablingWhileEnabledKeepsADueTick_data() { wakes_data(); }

    // Measured again as above when the tick is read in a later period.
    void enablingWhileEnabledKeepsADueTick() {
        QFETCH(SecondTimer::WakeKind, wake);
        const SystemClock clock;
        std::int64_t duePeriod = 0, tickPeriod = 0;
        for (int run = 0; run < 3; ++run) {
            SecondTimer timer(clock, wake, Period);
            TickRecorder recorder(timer, clock);
            blockPastNextBoundary(clock);
            duePeriod = periodOf(clock.wallMs());
            // No change: the due tick still comes, in the period it fell due in, not at the next boundary.
            timer.setEnabled(true);
            QVERIFY(recorder.waitFor(1, 10 * PeriodMs));
            tickPeriod = periodOf(recorder.ticks[0]);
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
        const SystemClock clock;
        SecondTimer timer(clock, SecondTimer::WakeKind::Kernel, Period);
        if (timer.wake() != SecondTimer::WakeKind::Kernel)
            QSKIP("no kernel timer on this system: the Qt wake notices a clock setting at its next tick");
        TickRecorder recorder(timer, clock);
        QVERIFY(recorder.waitFor(1, 10 * PeriodMs));

        // A time namespace cannot give a process a wall clock of its own, so the test sets the real one,
        // to the time it already reads.
        if (const int error = setWallClockToItself(); error == EPERM)
            QSKIP("setting the wall clock needs CAP_SYS_TIME");
        else
            QCOMPARE(error, 0);
        // The setting makes a tick at once, in the period of the last one; then the boundaries go on.
        QVERIFY(recorder.waitFor(2, PeriodMs / 2));
        const std::vector<std::int64_t> &ticks = recorder.ticks;
        QCOMPARE(periodOf(ticks[1]), periodOf(ticks[0]));
        QVERIFY(recorder.waitFor(3, 10 * PeriodMs));
        QCOMPARE(periodOf(ticks[2]), periodOf(ticks[0]) + 1);
    }

    // The kernel's notice of a setting of the clock, given to the wake as a read would report it: the
    // timer ticks at once and aims at the next boundary again. The wake is stopped first, as a setting of
    // the clock leaves it, so that only the new aim brings the next tick.
    void clockSetNoticeTicksAtOnceAndAimsAgain() {
        const SystemClock clock;
        std::unique_ptr<KernelBoundaryWake> owned = KernelBoundaryWake::make(Period);
        QVERIFY(owned);
        KernelBoundaryWake &wake = *owned;
        SecondTimer timer(std::move(owned), SecondTimer::WakeKind::Kernel);
        TickRecorder recorder(timer, clock);
        QVERIFY(recorder.waitFor(1, 10 * PeriodMs));

        wake.disarm();
        wake.notice(-1, ECANCELED);
        QCOMPARE(recorder.ticks.size(), size_t(2));
        QVERIFY(recorder.waitFor(3, 10 * PeriodMs));
        QCOMPARE(periodOf(recorder.ticks[2]), periodOf(recorder.ticks[1]) + 1);

        // Nothing to read (the timer was aimed again since the event loop saw it ready) is no tick.
        wake.notice(-1, EAGAIN);
        QCOMPARE(recorder.ticks.size(), size_t(3));
    }

    // The wake goes on at each boundary while the timer is disabled: secondBegan comes at each, the tick
    // only while enabled, after secondBegan of the same boundary.
    void boundariesComeInEitherRunState() {
        const SystemClock clock;
        SecondTimer timer(clock, SecondTimer::WakeKind::Kernel, Period);
        QStringList events;
        QObject::connect(&timer, &SecondTimer::secondBegan, [&] { events << "second"; });
        QObject::connect(&timer, &SecondTimer::timeout, [&] { events << "tick"; });
        timer.setEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(events.size() >= 2, 10 * PeriodMs);
        QCOMPARE(events.count("tick"), 0);
        timer.setEnabled(true);
        events.clear();
        QTRY_VERIFY_WITH_TIMEOUT(events.size() >= 2, 10 * PeriodMs);
        QCOMPARE(events.mid(0, 2), (QStringList{"second", "tick"}));
    }

    void withoutAKernelTimerTheQtWakeTicks() {
        const SystemClock clock;
        std::unique_ptr<SecondTimer> timer;
        {
            const NoFreeDescriptor noFreeDescriptor;
            QVERIFY(noFreeDescriptor.holds());
            timer = std::make_unique<SecondTimer>(clock, SecondTimer::WakeKind::Kernel, Period);
        }
        QCOMPARE(timer->wake(), SecondTimer::WakeKind::Qt);
        TickRecorder recorder(*timer, clock);
        QVERIFY(recorder.waitFor(2, 20 * PeriodMs));
        QCOMPARE(periodOf(recorder.ticks[1]), periodOf(recorder.ticks[0]) + 1);
    }

    void periodicTimerRestartsOnlyOnAChangeAndDropsADueTick() {
        const SystemClock clock;
        ClockTimer timer;
        TickRecorder recorder(timer, clock);
        QVERIFY(timer.enabled());
        QCOMPARE(timer.interval(), 1000);
        QTRY_VERIFY(timer.remainingMs() < 950);
        timer.setEnabled(true); // no change: the tick still comes 1000 ms after creation
        QVERIFY(timer.remainingMs() < 950);

        QThread::msleep(static_cast<unsigned long>(timer.remainingMs()) + 5); // due, not delivered
        timer.setEnabled(false);
        QVERIFY(!recorder.waitFor(1, 20));

        timer.setEnabled(true);
        QVERIFY(timer.remainingMs() > 950);
    }
};

QTEST_GUILESS_MAIN(TestTimers)
#include "test_timers.moc"
