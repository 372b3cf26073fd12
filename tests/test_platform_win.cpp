#include "relay/serial_line.h"
#include "relay/serial_port.h"
#include "system/close_signals.h"
#include "system/error.h"
#include "system/log.h"
#include "system/message_window_win.h"
#include "system/standard_streams_win.h"
#include "tests/support/functions_apart.h"
#include "time/boundary_wake_win.h"
#include "time/local_zone.h"
#include "time/locale_change_notice.h"
#include "time/locale_items.h"
#include "time/second_timer.h"
#include "time/time_text.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSerialPortInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

using namespace programmateur;

namespace {

// One item of the user's regional settings changed for one scope, as the regional settings dialog
// changes it, then put back.
class UserLocaleItemScope {
public:
    UserLocaleItemScope(LCTYPE type, const wchar_t *value) : type_(type) {
        wchar_t old[80] = {};
        if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, old, 80) > 0)
            old_ = old;
        set_ = SetLocaleInfoW(LOCALE_USER_DEFAULT, type, value) != 0;
    }
    ~UserLocaleItemScope() {
        if (old_)
            SetLocaleInfoW(LOCALE_USER_DEFAULT, type_, old_->c_str());
    }
    UserLocaleItemScope(const UserLocaleItemScope &) = delete;
    UserLocaleItemScope &operator=(const UserLocaleItemScope &) = delete;

    bool set() const { return set_; }

private:
    LCTYPE type_;
    std::optional<std::wstring> old_;
    bool set_ = false;
};

// A registry key of the current user's, made for one test and deleted with what it holds.
class TestKey {
public:
    explicit TestKey(const wchar_t *path) : path_(path) {
        RegDeleteTreeW(HKEY_CURRENT_USER, path_);
        RegCreateKeyExW(HKEY_CURRENT_USER, path_, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    ~TestKey() {
        RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, path_);
    }
    TestKey(const TestKey &) = delete;
    TestKey &operator=(const TestKey &) = delete;

    bool setString(const wchar_t *name, const std::wstring &data) {
        return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    bool setNumber(const wchar_t *name, DWORD number) {
        return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number),
                              sizeof number) == ERROR_SUCCESS;
    }

    // The names of the key's values, in the order the registry enumerates them.
    std::vector<std::wstring> valueNames() const {
        std::vector<std::wstring> names;
        for (DWORD index = 0;; ++index) {
            wchar_t name[512];
            DWORD size = 512;
            if (RegEnumValueW(key_, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                return names;
            names.emplace_back(name, size);
        }
    }

private:
    const wchar_t *path_;
    HKEY key_ = nullptr;
};

// What the program's manifest declares, as the system reads it from the resource.
struct Manifest {
    QString commonControlsVersion;
    QString executionLevel;
    QSet<QString> supportedSystems;
    QString dpiAware;
    QString dpiAwareness;
};

std::optional<Manifest> manifestOf(const QString &program) {
    // A Linux path under Wine names drive Z:.
    const QString path = QDir::toNativeSeparators(program.startsWith(u'/') ? "Z:" + program : program);
    const HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t *>(path.utf16()), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return std::nullopt;
    QByteArray xml;
    if (const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)))
        if (const HGLOBAL loaded = LoadResource(module, resource))
            xml = QByteArray(static_cast<const char *>(LockResource(loaded)),
                             static_cast<qsizetype>(SizeofResource(module, resource)));
    FreeLibrary(module);
    if (xml.isEmpty())
        return std::nullopt;
    Manifest manifest;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QStringView name = reader.name();
        if (name == u"assemblyIdentity" &&
            attributes.value(QLatin1String("name")) == u"Microsoft.Windows.Common-Controls")
            manifest.commonControlsVersion = attributes.value(QLatin1String("version")).toString();
        else if (name == u"requestedExecutionLevel")
            manifest.executionLevel = attributes.value(QLatin1String("level")).toString();
        else if (name == u"supportedOS")
            manifest.supportedSystems.insert(attributes.value(QLatin1String("Id")).toString());
        else if (name == u"dpiAware")
            manifest.dpiAware = reader.readElementText();
        else if (name == u"dpiAwareness")
            manifest.dpiAwareness = reader.readElementText();
    }
    if (reader.hasError())
        return std::nullopt;
    return manifest;
}

constexpr const wchar_t *TestKeyPath = L"Software\\ProgrammateurTest\\SERIALCOMM";

// The top-level windows of the calling thread.
int windowsOfThisThread() {
    int count = 0;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND, LPARAM counter) {
            ++*reinterpret_cast<int *>(counter);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

// The program started as a shortcut or the Task Scheduler starts it: with no standard handles and no
// console of its own, in folder. Ended at the end of the scope if still running.
class DetachedProgram {
public:
    DetachedProgram(const QStringList &arguments, const QString &folder) {
        QString command = '"' + QDir::toNativeSeparators("Z:" + QStringLiteral(PROGRAMMATEUR)) + '"';
        for (const QString &argument : arguments)
            command += " \"" + argument + '"';
        std::wstring line = command.toStdWString();
        const std::wstring directory = QDir::toNativeSeparators(folder).toStdWString();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                                  directory.c_str(), &startup, &process_) != 0;
    }
    ~DetachedProgram() {
        if (!started_)
            return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.hProcess, 99);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    DetachedProgram(const DetachedProgram &) = delete;
    DetachedProgram &operator=(const DetachedProgram &) = delete;

    bool started() const { return started_; }

    // The program's exit code once it has ended, within timeoutMs.
    std::optional<DWORD> exitCode(DWORD timeoutMs) const {
        DWORD code = 0;
        if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process_.hProcess, &code))
            return std::nullopt;
        return code;
    }

    // A message box of the program's, once one shows within timeoutMs.
    HWND box(int timeoutMs) const {
        struct Search {
            DWORD id;
            HWND found;
        } search{process_.dwProcessId, nullptr};
        QElapsedTimer waited;
        waited.start();
        while (!search.found && waited.elapsed() < timeoutMs) {
            QThread::msleep(50);
            EnumWindows(
                [](HWND window, LPARAM parameter) {
                    auto *wanted = reinterpret_cast<Search *>(parameter);
                    DWORD owner = 0;
                    GetWindowThreadProcessId(window, &owner);
                    wchar_t className[16] = {};
                    GetClassNameW(window, className, 16);
                    if (owner != wanted->id || std::wcscmp(className, L"#32770") != 0)
                        return TRUE;
                    wanted->found = window;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&search));
        }
        return search.found;
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

// The text of a message box: that of its static controls.
QString boxText(HWND box) {
    QString text;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM parameter) {
            wchar_t className[16] = {};
            GetClassNameW(child, className, 16);
            if (_wcsicmp(className, L"Static") == 0) {
                wchar_t line[4096] = {};
                GetWindowTextW(child, line, 4096);
                *reinterpret_cast<QString *>(parameter) += QString::fromWCharArray(line);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

QByteArray contentsOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPlatformWin : public QObject {
    Q_OBJECT

private slots:
    void init() { skipFunctionsRunApart(); }

    void theProgramDeclaresItselfToTheSystem() {
        const std::optional<Manifest> manifest = manifestOf(QStringLiteral(PROGRAMMATEUR));
        QVERIFY(manifest);
        QCOMPARE(manifest->commonControlsVersion, QStringLiteral("6.0.0.0"));
        QCOMPARE(manifest->executionLevel, QStringLiteral("asInvoker"));
        const QSet<QString> vistaTo11{
            "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
            "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
            "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"};
        QCOMPARE(manifest->supportedSystems, vistaTo11);
        QCOMPARE(manifest->dpiAware, QStringLiteral("true/pm"));
        QVERIFY(manifest->dpiAwareness.startsWith(QStringLiteral("PerMonitorV2")));
    }

    void comNamesOpenTheWindowsDevicePath_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("path");
        QTest::newRow("COM4") << "COM4"
                              << "\\\\.\\COM4";
        QTest::newRow("lower case") << "com4"
                                    << "\\\\.\\COM4";
        QTest::newRow("leading zero") << "COM04"
                                      << "\\\\.\\COM4";
        QTest::newRow("two digits") << "COM12"
                                    << "\\\\.\\COM12";
        QTest::newRow("COM0") << "COM0"
                              << "COM0";
        QTest::newRow("COM alone") << "COM"
                                   << "COM";
        QTest::newRow("letters after") << "COM4x"
                                       << "COM4x";
        QTest::newRow("a device path") << "\\\\.\\COM7"
                                       << "\\\\.\\COM7";
    }

    void comNamesOpenTheWindowsDevicePath() {
        QFETCH(QString, device);
        QFETCH(QString, path);
        QCOMPARE(SerialPort::devicePath(device), path);
    }

    void anAbsentPortNamesTheDevicePathTried() {
        // No device is linked to COM42 in the test's Wine prefix, nor on a Windows machine as a rule.
        SerialPort port;
        port.device = QStringLiteral("com42");
        QString message;
        std::string reason;
        try {
            port.open();
        } catch (const Error &failure) {
            message = QString::fromUtf8(failure.what());
            reason = failure.reason();
        }
        QCOMPARE(message, QStringLiteral("Could not open device \\\\.\\COM42"));
        // With the system's reason.
        QCOMPARE(reason, "no such device (" + windowsErrorText(ERROR_FILE_NOT_FOUND) + ")");
        QVERIFY(!port.active());
    }

    void portNamesAreTheRegistryValuesInTheirOrder() {
        TestKey key(TestKeyPath);
        const std::vector<std::pair<std::wstring, std::wstring>> ports{
            {L"\\Device\\Serial1", L"COM3"},
            {L"\\Device\\VCP0", L"COM12"},
            {L"\\Device\\Serial0", L"COM1"},
            // Longer than any fixed buffer a reader might use for a name or its data.
            {std::wstring(300, L'n'), L"COM" + std::wstring(300, L'9')},
        };
        for (const auto &[name, data] : ports)
            QVERIFY(key.setString(name.c_str(), data));
        QVERIFY(key.setNumber(L"NotAPort", 7));

        // Whatever order the registry gives the values in, the names follow it.
        QStringList expected;
        for (const std::wstring &name : key.valueNames())
            for (const auto &[portName, data] : ports)
                if (portName == name)
                    expected << QString::fromStdWString(data);
        QCOMPARE(expected.size(), 4);
        QCOMPARE(registryPortNames(HKEY_CURRENT_USER, TestKeyPath), expected);
    }

    void aMissingKeyGivesNoPorts() {
        QCOMPARE(registryPortNames(HKEY_CURRENT_USER, L"Software\\ProgrammateurTest\\Missing"),
                 QStringList());
    }

    void theDialogListsTheSerialPortKey() {
        QStringList values;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) ==
            ERROR_SUCCESS) {
            for (DWORD index = 0;; ++index) {
                wchar_t name[256];
                DWORD nameSize = 256;
                wchar_t data[256];
                DWORD dataSize = sizeof data;
                if (RegEnumValueW(key, index, name, &nameSize, nullptr, nullptr,
                                  reinterpret_cast<BYTE *>(data), &dataSize) != ERROR_SUCCESS)
                    break;
                values << QString::fromWCharArray(data);
            }
            RegCloseKey(key);
        }
        QCOMPARE(serialPortNames(), values);
        QStringList qtNames;
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
            qtNames << info.portName();
        qInfo() << "registry:" << values << "Qt's port list:" << qtNames;
    }

    // The zone is the system's: under Wine, the one of TZ when the program starts. CTest runs this with the
    // zones of the rows; a row of another zone is skipped.
    void localTimeFollowsTheSystemZone_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("utc");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("summerTime");
        const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
        };
        QTest::newRow("UTC") << QByteArray("UTC") << utc(2026, 3, 29, 0, 59, 59) << QByteArray("00:59:59")
                             << false;
        QTest::newRow("Paris, winter")
            << QByteArray("Europe/Paris") << utc(2026, 1, 15, 12, 0, 0) << QByteArray("13:00:00") << false;
        QTest::newRow("Paris, the last second of winter time")
            << QByteArray("Europe/Paris") << utc(2026, 3, 29, 0, 59, 59) << QByteArray("01:59:59") << false;
        QTest::newRow("Paris, 02:xx never comes")
            << QByteArray("Europe/Paris") << utc(2026, 3, 29, 1, 0, 0) << QByteArray("03:00:00") << true;
        QTest::newRow("Paris, the first 02:xx of autumn")
            << QByteArray("Europe/Paris") << utc(2026, 10, 25, 0, 30, 0) << QByteArray("02:30:00") << true;
        QTest::newRow("Paris, the second 02:xx of autumn")
            << QByteArray("Europe/Paris") << utc(2026, 10, 25, 1, 30, 0) << QByteArray("02:30:00") << false;
        // Before 2007, summer time in the United States began in April: the rules of the year apply.
        QTest::newRow("New York, March 2006") << QByteArray("America/New_York") << utc(2006, 3, 12, 12, 0, 0)
                                              << QByteArray("07:00:00") << false;
        QTest::newRow("New York, March 2026")
            << QByteArray("America/New_York") << utc(2026, 3, 12, 12, 0, 0) << QByteArray("08:00:00") << true;
    }

    void localTimeFollowsTheSystemZone() {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, utc);
        QFETCH(QByteArray, text);
        QFETCH(bool, summerTime);
        if (qgetenv("TZ") != zone)
            QSKIP("the program's zone is another");
        LocalZone local;
        const std::int64_t second = utc.toSecsSinceEpoch();
        QCOMPARE(QByteArray::fromStdString(timeText(local.localTimeOfDay(second), {true, ':'})), text);
        const std::tm calendar = local.localCalendarTime(static_cast<std::time_t>(second));
        QCOMPARE(calendar.tm_isdst, summerTime ? 1 : 0);
        QCOMPARE(calendar.tm_year + 1900, utc.date().year());
        QVERIFY(!local.refresh());
    }

    void localeItemsFollowTheUserRegionalSettings_data() {
        QTest::addColumn<QString>("timeFormat");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("French") << "HH:mm:ss" << QByteArray("08:05:09");
        QTest::newRow("US English") << "h:mm:ss tt" << QByteArray("8:05:09");
        QTest::newRow("Finnish") << "H.mm.ss" << QByteArray("8.05.09");
        QTest::newRow("Danish") << "HH.mm.ss" << QByteArray("08.05.09");
    }

    void localeItemsFollowTheUserRegionalSettings() {
        QFETCH(QString, timeFormat);
        QFETCH(QByteArray, text);
        // The time format is what the regional settings dialog sets; the system derives the leading-zero
        // and separator items from it.
        const UserLocaleItemScope format(LOCALE_STIMEFORMAT,
                                         reinterpret_cast<const wchar_t *>(timeFormat.utf16()));
        QVERIFY(format.set());
        QCOMPARE(QByteArray::fromStdString(timeText({8, 5, 9}, readSystemLocaleItems())), text);
    }

    void aChangeOfTheRegionalSettingsIsNoticed() {
        LocaleChangeNotice notice;
        int changes = 0;
        connect(&notice, &LocaleChangeNotice::changed, this, [&] { ++changes; });
        const auto broadcast = [](const wchar_t *section) {
            // As the regional settings dialog tells every top-level window; sent, so that it has been
            // handled when the call returns.
            DWORD_PTR result = 0;
            SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(section),
                                SMTO_ABORTIFHUNG, 5000, &result);
        };
        broadcast(L"Environment");
        QCOMPARE(changes, 0);

        const UserLocaleItemScope format(LOCALE_STIMEFORMAT, L"HH.mm.ss");
        QVERIFY(format.set());
        broadcast(L"intl");
        QTRY_COMPARE(changes, 1);
        QCOMPARE(QByteArray::fromStdString(timeText({8, 5, 9}, readSystemLocaleItems())),
                 QByteArray("08.05.09"));
    }

    // A message runs every handler of it in the order they were added, and its sender has the first answer
    // given; a handler removed, also by another handler while the message is under way, runs no more.
    void theMessageWindowRunsEachHandlerOfAMessage() {
        MessageWindow &window = MessageWindow::instance();
        QVERIFY(window.handle());
        constexpr UINT message = WM_APP + 1;
        QStringList calls;
        std::optional<MessageWindow::Registration> third;
        const auto first =
            window.addHandler(message, [&](WPARAM removeThird, LPARAM) -> std::optional<LRESULT> {
                calls << "first";
                if (removeThird)
                    third.reset();
                return std::nullopt;
            });
        const auto second = window.addHandler(message, [&](WPARAM, LPARAM) -> std::optional<LRESULT> {
            calls << "second";
            return 2;
        });
        third = window.addHandler(message, [&](WPARAM, LPARAM) -> std::optional<LRESULT> {
            calls << "third";
            return 3;
        });
        // Another message's handler, which none of these sends runs.
        const auto other = window.addHandler(message + 1, [&](WPARAM, LPARAM) -> std::optional<LRESULT> {
            calls << "other";
            return 4;
        });

        QCOMPARE(SendMessageW(window.handle(), message, 0, 0), LRESULT{2});
        QCOMPARE(calls, (QStringList{"first", "second", "third"}));
        calls.clear();
        QCOMPARE(SendMessageW(window.handle(), message, 1, 0), LRESULT{2});
        QCOMPARE(calls, (QStringList{"first", "second"}));
        calls.clear();
        {
            const auto scoped = window.addHandler(message + 2, [&](WPARAM, LPARAM) -> std::optional<LRESULT> {
                calls << "scoped";
                return 5;
            });
            QCOMPARE(SendMessageW(window.handle(), message + 2, 0, 0), LRESULT{5});
        }
        // Its registration gone, no handler answers: the system's default for a message of the program's own.
        QCOMPARE(SendMessageW(window.handle(), message + 2, 0, 0), LRESULT{0});
        QCOMPARE(calls, QStringList{"scoped"});
    }

    // The close signals and the notice of the regional settings share the one window, each hearing its own
    // messages only. They are sent, so that they have been handled when the call returns, as the session's
    // end must be. A request to close leaves the window in place, also once the close signals are gone.
    void theCloseSignalsAndTheLocaleNoticeShareTheWindow() {
        const HWND window = MessageWindow::instance().handle();
        QVERIFY(window);
        const int windows = windowsOfThisThread();
        LocaleChangeNotice notice;
        int changes = 0;
        connect(&notice, &LocaleChangeNotice::changed, this, [&] { ++changes; });
        QList<int> received;
        {
            CloseSignals closeSignals;
            connect(&closeSignals, &CloseSignals::received, this, [&](int signal) { received << signal; });
            QCOMPARE(windowsOfThisThread(), windows);

            QCOMPARE(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), LRESULT{TRUE});
            SendMessageW(window, WM_ENDSESSION, FALSE, 0); // the session goes on
            QVERIFY(received.isEmpty());
            SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
            QCOMPARE(received, QList<int>{WM_ENDSESSION});
            SendMessageW(window, WM_CLOSE, 0, 0);
            QCOMPARE(received, (QList<int>{WM_ENDSESSION, WM_CLOSE}));
            QVERIFY(IsWindow(window));
            QCOMPARE(changes, 0);

            SendMessageW(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));
            QCOMPARE(changes, 1);
            QCOMPARE(received.size(), 2);
        }
        SendMessageW(window, WM_CLOSE, 0, 0);
        QVERIFY(IsWindow(window));
        QCOMPARE(received.size(), 2);
        SendMessageW(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));
        QCOMPARE(changes, 2);
    }

    // The second timer wakes by a waitable timer: each tick reads the period after the one before, never
    // the same (a tick before its boundary) nor one further on; also once the timer runs on another
    // thread, as the program's does, and a re-enabling drops a tick already due.
    void theSecondTimerWakesAtEachBoundary() {
        constexpr int periodMs = 100;
        const auto periodOf = [](std::int64_t wallMs) { return floorDiv(wallMs, periodMs); };
        const SystemClock clock;
        SecondTimer timer(clock, SecondTimer::WakeKind::Kernel, std::chrono::milliseconds(periodMs));
        QCOMPARE(timer.wake(), SecondTimer::WakeKind::Kernel);
        std::vector<std::int64_t> ticks;
        connect(&timer, &SecondTimer::timeout, this, [&] { ticks.push_back(clock.wallMs()); });
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 4, 20 * periodMs);
        for (std::size_t i = 1; i < ticks.size(); ++i)
            QCOMPARE(periodOf(ticks[i]), periodOf(ticks[i - 1]) + 1);

        // Past a boundary with the tick undelivered, disabled and enabled again: the first tick is of a
        // boundary after the re-enabling.
        const std::int64_t target = (periodOf(clock.wallMs()) + 1) * periodMs + 5;
        while (clock.wallMs() < target)
            QThread::msleep(1);
        timer.setEnabled(false);
        const std::int64_t enabledAt = clock.wallMs();
        timer.setEnabled(true);
        ticks.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!ticks.empty(), 10 * periodMs);
        QVERIFY(periodOf(ticks[0]) > periodOf(enabledAt));

        QThread thread;
        std::atomic<std::int64_t> lastPeriod{0};
        std::atomic<int> threadTicks{0};
        std::atomic<bool> ordered{true};
        disconnect(&timer, &SecondTimer::timeout, this, nullptr);
        connect(&timer, &SecondTimer::timeout, &timer, [&] {
            const std::int64_t period = periodOf(clock.wallMs());
            if (threadTicks > 0 && period != lastPeriod + 1)
                ordered = false;
            lastPeriod = period;
            ++threadTicks;
        });
        timer.moveToThread(&thread);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(threadTicks >= 4, 20 * periodMs);
        QVERIFY(ordered);
        // And back, as the program hands it back before it ends.
        QThread *here = QThread::currentThread();
        QMetaObject::invokeMethod(
            &timer, [&] { timer.moveToThread(here); }, Qt::BlockingQueuedConnection);
        const int before = threadTicks;
        QTRY_VERIFY_WITH_TIMEOUT(threadTicks >= before + 3, 20 * periodMs);
        QVERIFY(ordered);
        thread.quit();
        thread.wait();
    }

    // A setting of the clock either way, told by the system's notice, makes the timer tick at once, on
    // the thread it has moved to, and the ticks after read the periods of the new clock one by one; a
    // setting back that is not told ticks at the boundary the timer was aimed at, not a step later.
    void theSecondTimerFollowsASettingOfTheClock_data() {
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<bool>("told");
        QTest::addColumn<int>("withinMs");
        constexpr int periodMs = 2000;
        QTest::newRow("back, told") << -30'000 << true << periodMs / 2;
        QTest::newRow("forward, told") << 30'000 << true << periodMs / 2;
        QTest::newRow("back, untold") << -30'000 << false << periodMs + periodMs / 2;
    }

    void theSecondTimerFollowsASettingOfTheClock() {
        QFETCH(int, stepMs);
        QFETCH(bool, told);
        QFETCH(int, withinMs);
        constexpr int periodMs = 2000;
        const auto periodOf = [](std::int64_t wallMs) { return floorDiv(wallMs, periodMs); };
        std::atomic<std::int64_t> offset{0};
        const WaitableBoundaryWake::WallClock system = WaitableBoundaryWake::systemWallClock();
        const auto wallMs = [&] { return (system() + offset) / 10'000; };
        std::unique_ptr<WaitableBoundaryWake> wake = WaitableBoundaryWake::make(
            std::chrono::milliseconds(periodMs), [&] { return system() + offset; });
        QVERIFY(wake);
        SecondTimer timer(std::move(wake), SecondTimer::WakeKind::Kernel);
        std::mutex mutex;
        std::vector<std::int64_t> ticks;
        const auto tickCount = [&] {
            const std::lock_guard lock(mutex);
            return ticks.size();
        };
        connect(&timer, &SecondTimer::timeout, &timer, [&] {
            const std::lock_guard lock(mutex);
            ticks.push_back(wallMs());
        });
        // The timer on a thread of its own until the end, also of a test that fails.
        QThread thread;
        const auto handBack = qScopeGuard([&] {
            QThread *here = QThread::currentThread();
            QMetaObject::invokeMethod(
                &timer, [&] { timer.moveToThread(here); }, Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        });
        timer.moveToThread(&thread);
        thread.start();

        // Just after a tick, the clock is set.
        QTRY_VERIFY_WITH_TIMEOUT(tickCount() >= 1, 3 * periodMs);
        {
            const std::lock_guard lock(mutex);
            ticks.clear();
        }
        offset += std::int64_t{stepMs} * 10'000;
        QElapsedTimer sinceSetting;
        sinceSetting.start();
        if (told)
            SendMessageW(MessageWindow::instance().handle(), WM_TIMECHANGE, 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(tickCount() >= 1, 4 * periodMs);
        QVERIFY2(sinceSetting.elapsed() < withinMs, qPrintable(QString::number(sinceSetting.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(tickCount() >= 2, 3 * periodMs);
        {
            const std::lock_guard lock(mutex);
            for (std::size_t i = 1; i < ticks.size(); ++i)
                QCOMPARE(periodOf(ticks[i]), periodOf(ticks[i - 1]) + 1);
        }
    }
    // Started with no standard handles and no console to attach to, as a shortcut or the Task Scheduler
    // starts it, the program shows --help and a bad command line in a box, with their exit codes, and
    // appends its log lines to the log file in LOCALAPPDATA.
    void withoutStandardErrorTheProgramShowsBoxesAndKeepsALogFile() {
        // No console for the program to attach to: the test's own is given up.
        FreeConsole();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(SetEnvironmentVariableW(L"LOCALAPPDATA",
                                        QDir::toNativeSeparators(dir.path()).toStdWString().c_str()));
        const struct {
            QStringList arguments;
            DWORD exitCode;
            QString shown;
        } cases[] = {{{"--help"}, 0, "--port NAME"}, {{"--frobnicate"}, 2, "Unknown option '--frobnicate'."}};
        for (const auto &each : cases) {
            DetachedProgram program(each.arguments, dir.path());
            QVERIFY(program.started());
            const HWND box = program.box(20'000);
            QVERIFY2(box, qPrintable(each.arguments.join(' ')));
            // Its text is set once the box is made.
            QString text;
            QTRY_VERIFY_WITH_TIMEOUT(!(text = boxText(box)).isEmpty(), 10'000);
            QVERIFY2(text.contains(each.shown), qPrintable(text));
            QVERIFY2(!text.contains("mqtt"), qPrintable(text));
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            QCOMPARE(program.exitCode(10'000), std::optional<DWORD>(each.exitCode));
        }

        // A port that is missing: the start-up's failure goes to the log file.
        DetachedProgram program({"--port", "COM250", "--start", "-platform", "offscreen"}, dir.path());
        QVERIFY(program.started());
        const QString log = dir.filePath("Programmateur/programmateur.log");
        QTRY_VERIFY_WITH_TIMEOUT(contentsOf(log).contains("COM250"), 20'000);
    }

    // The log file keeps the latest lines under its bound: the older half goes, cut at a line break.
    void theLogFileKeepsItsLatestLinesWithinItsBound() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("Programmateur/test.log");
        QVERIFY(openLogFile(QDir::toNativeSeparators(path).toStdWString(), 1000));
        // 40 bytes a line.
        for (int i = 0; i < 100; ++i)
            writeLogLine(LogPriority::Info,
                         QString("line %1 %2").arg(i, 3, 10, QChar(u'0')).arg(QString(30, u'x')));
        QVERIFY(flushLog(std::chrono::seconds(10)));
        const QByteArray kept = contentsOf(path);
        QVERIFY2(kept.size() <= 1000, qPrintable(QString::number(kept.size())));
        const QList<QByteArray> lines = kept.chopped(1).split('\n');
        QVERIFY(kept.endsWith('\n'));
        QVERIFY2(lines.size() >= 12, kept.constData());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i], QString("line %1 %2")
                                   .arg(100 - lines.size() + i, 3, 10, QChar(u'0'))
                                   .arg(QString(30, u'x'))
                                   .toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestPlatformWin)
#include "test_platform_win.moc"
