#include "control/mode_file.h"
#include "control/program.h"
#include "remote/program_remote.h"
#include "remote/remote_messages.h"
#include "tests/mqtt_broker.h"
#include "tests/support/functions_apart.h"
#include "tests/support/pty_line.h"
#include "tests/support/schedule_bytes.h"
#include "time/locale_items.h"
#include "time/time_text.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace programmateur;

namespace {

// Short waits, so that a broker that is back is found again within a fraction of a second.
const TMqttTiming Fast{100, 400, 2000, 5};

std::int64_t NowSecond() {
    return FloorDiv(SystemClock().WallMs(), 1000);
}

// The time text of a second, in this process's regional settings, as the program writes it.
QByteArray TimeText(std::int64_t second) {
    const TLocalZone zone;
    return QByteArray::fromStdString(TimeToStr(zone.LocalTimeOfDay(second), ReadSystemLocaleItems()));
}

// The first second that begins at least 1.5 s from now plus ahead seconds: time enough to set the table
// and start before it comes, also on a busy machine.
std::int64_t SecondSoon(std::int64_t ahead = 0) {
    return FloorDiv(SystemClock().WallMs() + 1500 + 999, 1000) + ahead;
}

// A schedule file of the given "start,end" rows.
QByteArray TableOf(const QList<QByteArray> &rows) {
    QByteArray file = ScheduleHeader;
    for (const QByteArray &row : rows)
        file += row + "\r\n";
    return file;
}

// A period from an hour ago to an hour from now: the relay resumes ON.
QByteArray PeriodAroundNow() {
    return TableOf({TimeText(NowSecond() - 3600) + "," + TimeText(NowSecond() + 3600)});
}

// The next switching as the program publishes it.
QByteArray NextPayload(std::int64_t second, bool on) {
    const TLocalZone zone;
    return NextSwitchingPayload(zone, second * 1000, on);
}

const QByteArray Base = "programmateur/serre/";

// The program's model in a fresh working directory, with a pseudo-terminal as the board, a real broker,
// a client that watches it, and the remote control wired in: the program as it runs with --port, --start
// and --mqtt, without its window.
struct Site {
    explicit Site(const QByteArray &table, QByteArray brokerConfig = "allow_anonymous true\n")
        : broker(std::move(brokerConfig)) {
        QDir::setCurrent(dir.path());
        QFile out("Recette0.txt");
        out.open(QIODevice::WriteOnly);
        out.write(table);
    }
    ~Site() {
        remote.reset();
        program.reset();
        QDir::setCurrent(oldDir);
    }

    bool StartBroker() {
        if (!broker.Start())
            return false;
        peer = std::make_unique<TMqttPeer>(broker.Port());
        peer->Subscribe(Base + "#");
        return QTest::qWaitFor([this] { return peer->Subscribed() == 1; }, 5000);
    }

    TMqttSettings Settings() const {
        TMqttSettings settings;
        settings.Broker = {QStringLiteral("127.0.0.1"), broker.Port(), false};
        settings.Id = QStringLiteral("serre");
        return settings;
    }

    // The start-up as the program runs it, with --port and --start.
    void StartProgram() {
        program = std::make_unique<TProgram>();
        program->RunControl.SetOptions({board.Path(), true, false, {}});
        remote = std::make_unique<TProgramRemote>(*program, Settings(), QStringLiteral("1.0"), Fast);
        QObject::connect(&remote->Remote(), &TRemoteControl::LogLine, remote.get(),
                         [this](TLogPriority, const QString &line) { log << line; });
        QObject::connect(&program->Scheduler, &TScheduler::HistoryAppended, remote.get(),
                         [this](const QStringList &lines) { history << lines; });
        TRunControl &control = program->RunControl;
        control.Guard([&] { control.StartUp({}); });
        control.Guard([&] { control.GridEntered(); });
        control.Guard([&] { control.AfterStartUp(); });
    }

    QList<QByteArray> Payloads(const char *leaf) const { return peer->Payloads(Base + leaf); }
    QByteArray Last(const char *leaf) const { return peer->Last(Base + leaf).Payload; }
    QString Frames() { return FrameNames(board.Sync()); }

    const QString oldDir = QDir::currentPath();
    QTemporaryDir dir;
    TPtyLine board;
    TMqttBroker broker;
    std::unique_ptr<TMqttPeer> peer;
    std::unique_ptr<TProgram> program;
    std::unique_ptr<TProgramRemote> remote;
    QStringList log;
    QStringList history;
};

// The real program, run unattended in dir with the remote control.
struct RealProgram {
    RealProgram(const QString &dir, const QStringList &arguments, const QString &program = PROGRAMMATEUR) {
        process.setWorkingDirectory(dir);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // The service tells systemd nothing here.
        environment.remove("NOTIFY_SOCKET");
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
    }
    ~RealProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void Signal(int signal) const { ::kill(static_cast<pid_t>(process.processId()), signal); }
    QByteArray Errors() { return errors += process.readAllStandardError(); }

    QProcess process;
    QByteArray errors;
};

QStringList ProgramArguments(const Site &site, const QStringList &more = {}) {
    return QStringList{"--port",
                       site.board.Path(),
                       "--start",
                       "--mqtt",
                       QStringLiteral("mqtt://127.0.0.1:%1").arg(site.broker.Port()),
                       "--mqtt-id",
                       "serre"} +
           more;
}

} // namespace

class TestRemoteProgram : public QObject {
    Q_OBJECT

private slots:
    void init() { SkipFunctionsRunApart(); }

    // Each switching of the table is published: the relay's state, the history's line and the next
    // switching after it; the mode and the availability are there from the start.
    void switchingsArePublished() {
        const std::int64_t second = SecondSoon();
        const QByteArray on = TimeText(second), off = TimeText(second + 1);
        Site site(TableOf({on + "," + off}));
        QVERIFY2(site.StartBroker(), qPrintable(site.broker.Output()));
        site.StartProgram();
        QTRY_COMPARE(site.Last("availability"), QByteArray("online"));
        QTRY_COMPARE(site.Payloads("mode"), QList<QByteArray>{"auto"});
        QTRY_VERIFY(site.Payloads("next").contains(NextPayload(second, true)));

        QTRY_COMPARE_WITH_TIMEOUT(site.Payloads("event"), (QList<QByteArray>{on, off}), 6000);
        QTRY_COMPARE(site.Last("next"), NextPayload(second + 86400, true));
        QCOMPARE(site.Payloads("state"), (QList<QByteArray>{"OFF", "ON", "OFF"}));
        QVERIFY(site.Payloads("next").contains(NextPayload(second + 1, false)));
        QCOMPARE(site.Frames(), "OFF ON OFF");
        QCOMPARE(site.Payloads("mode"), QList<QByteArray>{"auto"});
    }

    // Each command is obeyed at once: its frame on the line, the mode and the state published, the line
    // of the history as an event, the next switching as the mode leaves it, the mode in the state file.
    void commandsAreObeyed() {
        const std::int64_t end = NowSecond() + 3600;
        Site site(TableOf({TimeText(NowSecond() - 3600) + "," + TimeText(end)}));
        QVERIFY2(site.StartBroker(), qPrintable(site.broker.Output()));
        site.StartProgram();
        QTRY_COMPARE(site.Last("state"), QByteArray("ON"));
        QTRY_COMPARE(site.Last("next"), NextPayload(end, false));
        struct TCommand {
            QByteArray Word;
            QString Frames;
            QByteArray Mode;
            QString Line;
            QByteArray Next;
        };
        const QByteArray none = NextSwitchingPayload(TLocalZone(), std::nullopt, false);
        const TCommand commands[] = {
            {"OFF", "OFF", "off-until-next", " manual OFF until next", NextPayload(end, false)},
            {"ON", "ON", "on-until-next", " manual ON until next", NextPayload(end, false)},
            {"OFF_PERMANENT", "OFF", "off", " manual OFF permanent", none},
            {"ON_PERMANENT", "ON", "on", " manual ON permanent", none},
            {"AUTO", "ON", "auto", " auto", NextPayload(end, false)},
        };
        QString frames = "ON";
        for (const TCommand &command : commands) {
            site.peer->Publish(Base + "set", command.Word, false);
            frames += " " + command.Frames;
            QTRY_COMPARE(site.Last("mode"), command.Mode);
            QCOMPARE(site.Frames(), frames);
            QTRY_COMPARE(site.Last("state"), command.Frames.toLatin1());
            QTRY_VERIFY2(site.Last("event").endsWith(command.Line.toLatin1()),
                         site.Last("event").constData());
            QCOMPARE(site.history.last(), QString::fromLatin1(site.Last("event")));
            QTRY_COMPARE(site.Last("next"), command.Next);
            QCOMPARE(ReadModeFile().Mode.Mode, *OverrideModeFromText(command.Mode.toStdString()));
        }
    }

    // ON holds until the table's next time, an end here: there the mode is auto again and the relay off.
    void onEndsAtTheNextTableTime() {
        const std::int64_t end = SecondSoon(2);
        Site site(TableOf({TimeText(NowSecond() - 3600) + "," + TimeText(NowSecond() - 1800),
                           TimeText(NowSecond() + 7200) + "," + TimeText(end)}));
        QVERIFY2(site.StartBroker(), qPrintable(site.broker.Output()));
        site.StartProgram();
        QTRY_COMPARE(site.Last("state"), QByteArray("OFF"));
        site.peer->Publish(Base + "set", "ON", false);
        QTRY_COMPARE(site.Last("mode"), QByteArray("on-until-next"));
        QTRY_COMPARE(site.Last("next"), NextPayload(end, false));
        QVERIFY2(NowSecond() < end, "the command came after the table's time: a busy machine");
        QCOMPARE(site.Frames(), "OFF ON");

        QTRY_COMPARE_WITH_TIMEOUT(site.Last("mode"), QByteArray("auto"), 6000);
        QTRY_COMPARE(site.Last("state"), QByteArray("OFF"));
        QCOMPARE(site.Frames(), "OFF ON OFF");
        QTRY_COMPARE(site.Payloads("event").mid(1),
                     (QList<QByteArray>{TimeText(end) + " auto", TimeText(end)}));
        QCOMPARE(ReadModeFile().Mode.Mode, TOverrideMode::Auto);
    }

    // Payloads that are no command, and a retained command, switch nothing: not a frame on the line.
    void hostilePayloadsSwitchNothing() {
        Site site(PeriodAroundNow());
        QVERIFY2(site.StartBroker(), qPrintable(site.broker.Output()));
        site.StartProgram();
        QTRY_COMPARE(site.Last("availability"), QByteArray("online"));
        QTRY_COMPARE(site.remote->Remote().Client().State(), TMqttState::Connected);
        QCOMPARE(site.Frames(), "ON");
        const QByteArray hostile[] = {QByteArray(),
                                      "on",
                                      "Off",
                                      " OFF",
                                      "OFF\n",
                                      "AUTO\r\n",
                                      "\"OFF\"",
                                      "OFF_PERMANENTLY",
                                      "off",
                                      "{\"state\":\"OFF\"}",
                                      QByteArray("OFF\0", 4),
                                      QByteArray("\x00\xff\xfe\x80\x1b[2J", 8),
                                      QByteArray(1 << 20, 'O')};
        for (const QByteArray &payload : hostile)
            site.peer->Publish(Base + "set", payload, false);
        site.peer->Publish(Base + "set", "OFF_PERMANENT", true);
        QTRY_COMPARE(site.log.filter("MQTT: ignored").size(), qsizetype(std::size(hostile)) + 1);
        QCOMPARE(site.Frames(), "ON");
        QCOMPARE(site.program->Scheduler.Mode(), TOverrideMode::Auto);
        QVERIFY(site.history.isEmpty());
        QVERIFY(!QFile::exists(ModeFileName));
    }

    // The broker away for 10 s: the table switches all the while, and once the broker is back it has the
    // states again, as they are now.
    void brokerAwayTenSeconds() {
        const std::int64_t second = SecondSoon(3);
        Site site(TableOf({TimeText(second) + "," + TimeText(second + 3)}));
        QVERIFY2(site.StartBroker(), qPrintable(site.broker.Output()));
        site.StartProgram();
        QTRY_COMPARE(site.Last("availability"), QByteArray("online"));
        site.broker.Kill();
        site.peer.reset();
        QTest::qWait(10000);
        QCOMPARE(site.Frames(), "OFF ON OFF");
        QCOMPARE(site.history, (QStringList{TimeText(second), TimeText(second + 3)}));

        QVERIFY2(site.StartBroker(), qPrintable(site.broker.Output()));
        QTRY_COMPARE(site.Last("availability"), QByteArray("online"));
        QTRY_COMPARE(site.Last("state"), QByteArray("OFF"));
        QTRY_COMPARE(site.Last("mode"), QByteArray("auto"));
        QTRY_COMPARE(site.Last("next"), NextPayload(second + 86400, true));
    }

    // The real program: a permanent OFF holds through a power cut (SIGKILL, which also leaves the last
    // will at the broker) and a restart, though the table says ON.
    void permanentOffSurvivesAPowerCut() {
        Site site(PeriodAroundNow());
        QVERIFY2(site.StartBroker(), qPrintable(site.broker.Output()));
        {
            RealProgram program(site.dir.path(), ProgramArguments(site));
            QCOMPARE(site.board.WaitForBytes(4, 20000), On);
            QTRY_COMPARE_WITH_TIMEOUT(site.Last("availability"), QByteArray("online"), 10000);
            site.peer->Publish(Base + "set", "OFF_PERMANENT", false);
            QTRY_COMPARE(site.Last("mode"), QByteArray("off"));
            QCOMPARE(site.board.WaitForBytes(8), On + Off);
            QCOMPARE(ReadModeFile(site.dir.filePath(ModeFileName).toStdString()).Mode.Mode,
                     TOverrideMode::Off);
            program.Signal(SIGKILL);
            QVERIFY(program.process.waitForFinished(5000));
            QTRY_COMPARE(site.Last("availability"), QByteArray("offline"));
        }
        RealProgram again(site.dir.path(), ProgramArguments(site));
        QTRY_COMPARE_WITH_TIMEOUT(site.Last("availability"), QByteArray("online"), 10000);
        // The mode kept is the first published: no auto in between.
        QTRY_COMPARE(site.Payloads("mode"), (QList<QByteArray>{"auto", "off", "off"}));
        QTRY_COMPARE(site.Last("state"), QByteArray("OFF"));
        QCOMPARE(site.board.Sync(), On + Off + Off);
        again.Signal(SIGTERM);
        QVERIFY(again.process.waitForFinished(10000));
        QCOMPARE(again.process.exitCode(), 0);
        QCOMPARE(site.board.Sync(), On + Off + Off + Off);
        QTRY_COMPARE(site.Last("availability"), QByteArray("offline"));
    }

    // The service takes the remote control's options as the window does, through the same code: it resumes
    // the override kept in the state file, publishes it, obeys a command, writes each line of the history
    // to its journal, and leaves its last word, offline, when it stops.
    void serviceResumesAndObeys() {
        Site site(PeriodAroundNow());
        {
            QFile state(ModeFileName);
            QVERIFY(state.open(QIODevice::WriteOnly));
            state.write("off\n");
        }
        QVERIFY2(site.StartBroker(), qPrintable(site.broker.Output()));
        RealProgram service(site.dir.path(),
                            {"--port", site.board.Path(), "--dir", site.dir.path(), "--mqtt",
                             QStringLiteral("mqtt://127.0.0.1:%1").arg(site.broker.Port()), "--mqtt-id",
                             "serre"},
                            PROGRAMMATEURD);
        QCOMPARE(site.board.WaitForBytes(4, 20000), Off);
        QTRY_COMPARE_WITH_TIMEOUT(site.Last("availability"), QByteArray("online"), 10000);
        QTRY_COMPARE(site.Payloads("mode"), QList<QByteArray>{"off"});
        QTRY_COMPARE(site.Last("state"), QByteArray("OFF"));
        QTRY_COMPARE(site.Last("next"), NextSwitchingPayload(TLocalZone(), std::nullopt, false));

        site.peer->Publish(Base + "set", "AUTO", false);
        QTRY_COMPARE(site.Last("mode"), QByteArray("auto"));
        QCOMPARE(site.board.WaitForBytes(8), Off + On);
        QTRY_COMPARE(site.Last("state"), QByteArray("ON"));
        QTRY_VERIFY2(site.Last("event").endsWith(" auto"), site.Last("event").constData());
        QCOMPARE(ReadModeFile(site.dir.filePath(ModeFileName).toStdString()).Mode.Mode, TOverrideMode::Auto);
        const QByteArray journal = "<5>" + site.Last("event") + "\n";
        QTRY_VERIFY2(service.Errors().contains(journal), service.errors.constData());

        service.Signal(SIGTERM);
        QVERIFY(service.process.waitForFinished(10000));
        QCOMPARE(service.process.exitCode(), 0);
        QCOMPARE(site.board.Sync(), Off + On + Off);
        QTRY_COMPARE(site.Last("availability"), QByteArray("offline"));
    }

    // The real program with credentials the broker refuses: a clear error on standard error, once, without
    // the password, and the relay switching all the same.
    void wrongCredentialsKeepTheRelaySwitching() {
        const std::int64_t second = SecondSoon(1);
        Site site(TableOf({TimeText(second) + "," + TimeText(second + 1)}),
                  "allow_anonymous false\npassword_file passwords\n");
        {
            QFile passwords(site.broker.Path("passwords"));
            QVERIFY(passwords.open(QIODevice::WriteOnly));
            passwords.write("relay:right-s3cret\n");
        }
        QProcess hash;
        hash.setWorkingDirectory(site.broker.Path(QString()));
        hash.start("mosquitto_passwd", {"-U", "passwords"});
        QVERIFY(hash.waitForFinished(10000) && hash.exitCode() == 0);
        QVERIFY2(site.broker.Start(), qPrintable(site.broker.Output()));
        const QString credentials = site.dir.filePath("broker-login");
        {
            QFile file(credentials);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("relay\nwrong-s3cret\n");
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        RealProgram program(site.dir.path(), ProgramArguments(site, {"--mqtt-credentials", credentials}));
        QCOMPARE(FrameNames(site.board.WaitForBytes(12, 20000)), "OFF ON OFF");
        static const QRegularExpression refused(
            "MQTT: 127\\.0\\.0\\.1:\\d+ refused the connection: (Not authorized|Bad user name or password); "
            "check the user name and password; trying again in 1 s\\.\n");
        QTRY_VERIFY2(refused.match(QString::fromLocal8Bit(program.Errors())).hasMatch(), program.errors);
        QCOMPARE(program.process.state(), QProcess::Running);
        program.Signal(SIGTERM);
        QVERIFY(program.process.waitForFinished(10000));
        QCOMPARE(program.process.exitCode(), 0);
        const QByteArray errors = program.Errors();
        QCOMPARE(errors.count("refused the connection"), 1);
        QVERIFY(!errors.contains("s3cret"));
    }
};

QTEST_GUILESS_MAIN(TestRemoteProgram)
#include "test_remote_program.moc"
