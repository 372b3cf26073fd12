#include "control/schedule.h"
#include "control/scheduler.h"
#include "schedule/schedule_table.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_link.h"
#include "tests/support/tz_scope.h"
#include "time/local_zone.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace programmateur;

namespace fs = std::filesystem;

namespace {

int environmentWrites = 0;

} // namespace

// Every change of the environment by the program's own code is counted; the C library does the work.
extern "C" int putenv(char *entry) noexcept {
    ++environmentWrites;
    static const auto next = reinterpret_cast<int (*)(char *)>(dlsym(RTLD_NEXT, "putenv"));
    return next(entry);
}

extern "C" int setenv(const char *name, const char *value, int overwrite) noexcept {
    ++environmentWrites;
    static const auto next =
        reinterpret_cast<int (*)(const char *, const char *, int)>(dlsym(RTLD_NEXT, "setenv"));
    return next(name, value, overwrite);
}

extern "C" int unsetenv(const char *name) noexcept {
    ++environmentWrites;
    static const auto next = reinterpret_cast<int (*)(const char *)>(dlsym(RTLD_NEXT, "unsetenv"));
    return next(name);
}

namespace {

const fs::path ZoneInfo = "/usr/share/zoneinfo";

// 2026-01-15 12:00:00.500 UTC: 13:00:00 in Paris, 07:00:00 in New York, both on winter time.
constexpr std::int64_t NoonUtcMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::sys_days{std::chrono::year{2026} / 1 / 15}.time_since_epoch())
        .count() +
    12L * 3600 * 1000 + 500;
const std::string ParisText = "13:00:00";
const std::string NewYorkText = "07:00:00";

// The ways a zone file is replaced: a new file renamed over it (package upgrades, most editors), the
// same file rewritten (cp), a symbolic link pointed elsewhere (timedatectl, ln -sf).
enum class Replacement { RenamedOver, RewrittenInPlace, Relinked };
constexpr Replacement Replacements[] = {Replacement::RenamedOver, Replacement::RewrittenInPlace,
                                        Replacement::Relinked};

const char *nameOf(Replacement how) {
    switch (how) {
    case Replacement::RenamedOver:
        return "renamed over";
    case Replacement::RewrittenInPlace:
        return "rewritten in place";
    case Replacement::Relinked:
        break;
    }
    return "relinked";
}

void put(Replacement how, const fs::path &path, const std::string &zone) {
    const fs::path source = ZoneInfo / zone;
    const fs::path fresh = path.string() + ".new";
    switch (how) {
    case Replacement::RenamedOver:
        fs::copy_file(source, fresh, fs::copy_options::overwrite_existing);
        fs::rename(fresh, path);
        break;
    case Replacement::RewrittenInPlace: {
        std::ifstream in(source, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        break;
    }
    case Replacement::Relinked:
        fs::remove(fresh);
        fs::create_symlink(source, fresh);
        fs::rename(fresh, path);
        break;
    }
}

// With the zone source holding Europe/Paris, and TZ naming it if at all: puts New York and then Paris
// back by replace, and checks after each that the clock's time text of one UTC second keeps the old zone
// until the zone is refreshed, and shows the new one from that refresh on. Returns what went wrong.
std::string followsReplacements(const std::function<void(const std::string &zone)> &replace) {
    FakeClock clock;
    clock.wall = NoonUtcMs;
    ScheduleTable table;
    RecordingLink link(clock);
    LocalZone zone;
    Schedule schedule(table, zone);
    Scheduler scheduler(schedule, link, clock);
    schedule.setLocaleItems({true, ':'});

    std::string faults;
    const auto expect = [&](const std::string &when, const std::string &text) {
        const std::string shown = scheduler.timeTextNow();
        if (shown != text)
            faults += when + ": " + shown + " instead of " + text + "; ";
    };
    expect("at the start", ParisText);
    const struct {
        std::string zone, text, oldText;
    } steps[] = {{"America/New_York", NewYorkText, ParisText}, {"Europe/Paris", ParisText, NewYorkText}};
    for (const auto &step : steps) {
        replace(step.zone);
        expect("with " + step.zone + " put, before the check", step.oldText);
        if (!zone.refresh())
            faults += "no change seen after putting " + step.zone + "; ";
        expect("with " + step.zone + " put, after the check", step.text);
        if (zone.refresh())
            faults += "a change seen twice after putting " + step.zone + "; ";
        expect("with " + step.zone + " put, after a second check", step.text);
    }
    return faults;
}

// Sets an environment variable for one scope, through Qt, so that only the zone's own changes are
// counted.
class VariableScope {
public:
    // No value unsets the variable.
    VariableScope(const char *name, const std::optional<QByteArray> &value)
        : name_(name), old_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
        ::tzset();
    }
    ~VariableScope() {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
        ::tzset();
    }
    VariableScope(const VariableScope &) = delete;
    VariableScope &operator=(const VariableScope &) = delete;

private:
    const char *name_;
    std::optional<QByteArray> old_;
};

// In a private mount namespace, where a directory of the test stands in for /etc: /etc/localtime with
// TZ unset, replaced in each way. Runs in a child process; returns what went wrong, or "skip: " and
// the reason.
std::string followsEtcLocaltime(const fs::path &etc) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0)
        return std::string("skip: no private mount namespace here: ") + std::strerror(errno);
    ::unsetenv("TZ");
    std::string faults;
    for (Replacement how : Replacements) {
        fs::remove("/etc/localtime");
        put(how == Replacement::RewrittenInPlace ? Replacement::RenamedOver : how, "/etc/localtime",
            "Europe/Paris");
        const std::string found =
            followsReplacements([how](const std::string &zone) { put(how, "/etc/localtime", zone); });
        if (!found.empty())
            faults += std::string(nameOf(how)) + ": " + found;
    }
    return faults;
}

} // namespace

Q_DECLARE_METATYPE(Replacement)

class TestLocalZone : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(fs::exists(ZoneInfo / "Europe/Paris") && fs::exists(ZoneInfo / "America/New_York"),
                 "the zone files of tzdata are needed");
    }

    void zoneFileNamedByTz_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<Replacement>("how");
        for (const char *form : {":path", "path", "name under TZDIR"})
            for (Replacement how : Replacements)
                QTest::addRow("%s, %s", form, nameOf(how)) << QString(form) << how;
    }

    void zoneFileNamedByTz() {
        QFETCH(QString, form);
        QFETCH(Replacement, how);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const fs::path path = fs::path(dir.path().toStdString()) / "Test" / "Zone";
        fs::create_directory(path.parent_path());
        put(how == Replacement::RewrittenInPlace ? Replacement::RenamedOver : how, path, "Europe/Paris");

        std::optional<VariableScope> tzdir;
        QByteArray tz = QByteArray::fromStdString(path.string());
        if (form == ":path") {
            tz.prepend(':');
        } else if (form == "name under TZDIR") {
            tzdir.emplace("TZDIR", dir.path().toLocal8Bit());
            tz = "Test/Zone";
        }
        TzScope zone(tz.constData());
        const std::string faults =
            followsReplacements([&](const std::string &name) { put(how, path, name); });
        QVERIFY2(faults.empty(), faults.c_str());
    }

    void etcLocaltime() {
        if (::geteuid() != 0)
            QSKIP("standing in for /etc needs a private mount namespace, which needs root");
        QTemporaryDir etc;
        QVERIFY(etc.isValid());
        int report[2];
        QVERIFY(::pipe(report) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(report[0]);
            std::string faults;
            try {
                faults = followsEtcLocaltime(etc.path().toStdString());
            } catch (const std::exception &failure) {
                faults = failure.what();
            }
            const ssize_t written = ::write(report[1], faults.data(), faults.size());
            ::_exit(written == ssize_t(faults.size()) ? 0 : 1);
        }
        ::close(report[1]);
        std::string faults;
        char buffer[512];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
            faults.append(buffer, static_cast<std::size_t>(n));
        ::close(report[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (faults.starts_with("skip: "))
            QSKIP(faults.c_str());
        QVERIFY2(faults.empty(), faults.c_str());
    }

    // Without a change, the check neither loads the zone again nor touches the environment, which other
    // threads may be reading; also where TZ is a rule that names no file.
    void nothingChangedNothingTouched_data() {
        QTest::addColumn<QByteArray>("tz");
        QTest::newRow("zone name") << QByteArray("Europe/Paris");
        QTest::newRow("path") << QByteArray(":/usr/share/zoneinfo/America/New_York");
        QTest::newRow("rule") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3");
        QTest::newRow("empty") << QByteArray("");
    }

    void nothingChangedNothingTouched() {
        QFETCH(QByteArray, tz);
        TzScope scope(tz.constData());
        LocalZone zone;
        const int writes = environmentWrites;
        for (int i = 0; i < 3; ++i)
            QVERIFY(!zone.refresh());
        QCOMPARE(environmentWrites, writes);
    }

    // The first change puts the zone's own entry for TZ in the environment; later ones only rewrite its
    // bytes. Once the zone is gone, TZ is as it was: unset, or its old value.
    void laterChangesRewriteTheEntryAndTheEndPutsTzBack_data() {
        QTest::addColumn<bool>("tzSet");
        QTest::newRow("TZ names the zone file") << true;
        QTest::newRow("TZ unset") << false;
    }

    void laterChangesRewriteTheEntryAndTheEndPutsTzBack() {
        QFETCH(bool, tzSet);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const fs::path path = fs::path(dir.path().toStdString()) / "Zone";
        put(Replacement::RenamedOver, path, "Europe/Paris");
        // Without TZ the zone comes from /etc/localtime, which a test may not replace: a change of TZDIR
        // stands in for a change of the zone.
        const QByteArray tz = QByteArray::fromStdString(path.string());
        const VariableScope tzScope("TZ", tzSet ? std::optional(tz) : std::nullopt);
        std::optional<VariableScope> tzdirScope;
        {
            LocalZone zone;
            for (int i = 0; i < 4; ++i) {
                const bool newYork = i % 2 == 0;
                if (tzSet)
                    put(Replacement::RewrittenInPlace, path, newYork ? "America/New_York" : "Europe/Paris");
                else
                    tzdirScope.emplace("TZDIR", dir.path().toLocal8Bit() + "/" + QByteArray::number(i));
                const int writes = environmentWrites;
                QVERIFY(zone.refresh());
                QCOMPARE(environmentWrites - writes, i == 0 ? 1 : 0);
                if (tzSet)
                    QCOMPARE(zone.localTimeOfDay(NoonUtcMs / 1000).hour, newYork ? 7 : 13);
            }
            QCOMPARE(qgetenv("TZ"), tzSet ? tz : QByteArray(":/etc/localtime"));
        }
        QCOMPARE(qEnvironmentVariableIsSet("TZ"), tzSet);
        if (tzSet)
            QCOMPARE(qgetenv("TZ"), tz);
    }

    // A conversion on another thread never sees the zone while a refresh loads it again: every one gives
    // the time of one of the two zones, never that of the passing zone between them. TZ names a zone under
    // TZDIR, which switches between two directories as fast as the zone can follow.
    void conversionsWaitForAZoneLoadingAgain() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const fs::path paris = fs::path(dir.path().toStdString()) / "paris";
        const fs::path newYork = fs::path(dir.path().toStdString()) / "new-york";
        fs::create_directory(paris);
        fs::create_directory(newYork);
        put(Replacement::RenamedOver, paris / "Zone", "Europe/Paris");
        put(Replacement::RenamedOver, newYork / "Zone", "America/New_York");
        std::optional<VariableScope> tzdir;
        tzdir.emplace("TZDIR", QByteArray::fromStdString(paris.string()));
        const TzScope scope("Zone");
        LocalZone zone;
        std::atomic<bool> stop = false;
        std::atomic<int> conversions = 0, strays = 0;
        std::thread converter([&] {
            while (!stop) {
                const int hour = zone.localTimeOfDay(NoonUtcMs / 1000).hour;
                if (hour != 13 && hour != 7)
                    ++strays;
                ++conversions;
            }
        });
        int refreshes = 0;
        for (const QDeadlineTimer deadline(200); !deadline.hasExpired(); ++refreshes) {
            tzdir.reset();
            tzdir.emplace("TZDIR", QByteArray::fromStdString((refreshes % 2 ? paris : newYork).string()));
            zone.refresh();
        }
        stop = true;
        converter.join();
        QVERIFY(conversions > 0);
        QCOMPARE(strays.load(), 0);
    }
};

QTEST_APPLESS_MAIN(TestLocalZone)
#include "test_local_zone.moc"
