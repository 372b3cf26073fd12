#include "control/mode_file.h"
#include "control/program_model.h"
#include "remote/program_remote.h"
#include "remote/remote_messages.h"
#include "schedule/schedule_file.h"
#include "tests/support/failure_of.h"
#include "tests/support/functions_apart.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/pty_line.h"
#include "tests/support/schedule_bytes.h"
#include "time/locale_items.h"
#include "time/time_text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace programmateur;

namespace {

// Short waits, so that a broker that is back is found again within a fraction of a second.
const MqttTiming Fast{100, 400, 2000, 5};

std::int64_t nowSecond() {
    return floorDiv(systemClock().wallMs(), 1000);
}

// The time text of a second, in this process's regional settings, as the program writes it.
QByteArray timeText(std::int64_t second) {
    const LocalZone zone;
    return QByteArray::fromStdString(timeText(zone.localTimeOfDay(second), readSystemLocaleItems()));
}

// The first second that begins at least 1.5 s from now plus ahead seconds: time enough to set the table
// and start before it comes, also on a busy machine.
std::int64_t secondSoon(std::int64_t ahead = 0) {
    return floorDiv(systemClock().wallMs() + 1500 + 999, 1000) + ahead;
}

// A schedule file of the given "start,end" rows.
QByteArray tableOf(const QList<QByteArray> &rows) {
    QByteArray file = ScheduleHeader;
    for (const QByteArray &row : rows)
        file += row + "\r\n";
    return file;
}

// A period from an hour ago to an hour from now: the relay resumes ON.
QByteArray periodAroundNow() {
    return tableOf({timeText(nowSecond() - 3600) + "," + timeText(nowSecond() + 3600)});
}

// The next switching as the program publishes it.
QByteArray nextPayload(std::int64_t second, bool on) {
    const LocalZone zone;
    return nextSwitchingPayload(zone, second * 1000, on);
}

const QByteArray Base = "programmateur/serre/";

// The frames of a line as "ON OFF R2 ON ...": relay 1's as ON and OFF, relays 2 and 3's with their number,
// any other 4 bytes in hexadecimal.
QString boardFrames(const QByteArray &line) {
    const std::pair<QByteArray, QString> known[] = {
        {On, "ON"},
        {Off, "OFF"},
        {QByteArray::fromHex("A00201A3"), "R2 ON"},
        {QByteArray::fromHex("A00200A2"), "R2 OFF"},
        {QByteArray::fromHex("A00301A4"), "R3 ON"},
        {QByteArray::fromHex("A00300A3"), "R3 OFF"},
    };
    QStringList names;
    for (qsizetype i = 0; i + 4 <= line.size(); i += 4) {
        const QByteArray frame = line.mid(i, 4);
        const auto found = std::find_if(std::cbegin(known), std::cend(known),
                                        [&](const auto &each) { return each.first == frame; });
        names << (found != std::cend(known) ? found->second : QString::fromLatin1(frame.toHex()));
    }
    return names.join(' ');
}

// The program's model in a fresh working directory, with a pseudo-terminal as the board, a real broker,
// a client that watches it, and the remote control wired in: the program as it runs with --port, --start
// and --mqtt, without its window.
struct Site {
    explicit Site(const QByteArray &table, QByteArray brokerConfig = "allow_anonymous true\n")
        : broker(std::move(brokerConfig)) {
        QDir::setCurrent(dir.path());
        writeTable(1, table);
    }
    ~Site() {
        remote.reset();
        program.reset();
        machine.reset();
        QDir::setCurrent(oldDir);
    }

    bool startBroker() {
        if (!broker.start())
            return false;
        peer = std::make_unique<MqttPeer>(broker.port());
        peer->subscribe(Base + "#");
        return QTest::qWaitFor([this] { return peer->subscribed() == 1; }, 5000);
    }

    MqttSettings settings() const {
        MqttSettings settings;
        settings.broker = {QStringLiteral("127.0.0.1"), broker.port(), false};
        settings.id = QStringLiteral("serre");
        return settings;
    }

    // The start-up as the program runs it, with --port and --start.
    void startProgram() {
        machine = std::make_unique<MachineParts>();
        program = std::make_unique<ProgramModel>(machine->port, machine->timer, systemClock(),
                                                 ProgramModel::Threads::Switching);
        program->runControl().setOptions({board.path(), true, false});
        remote = std::make_unique<ProgramRemote>(*program, settings(), QStringLiteral("1.0"), Fast);
        QObject::connect(&program->scheduler(), &Scheduler::historyAppended, remote.get(),
                         [this](const QStringList &lines) { history << lines; });
        RunControl &control = program->runControl();
        control.guard([&] { control.startUp(); });
        control.guard([&] { control.gridEntered(); });
        control.guard([&] { control.afterStartUp(); });
    }

    // Relay's schedule file in the working directory.
    static void writeTable(int relay, const QByteArray &table) {
        QFile out(QString::fromStdString(scheduleFileName(relay)));
        out.open(QIODevice::WriteOnly);
        out.write(table);
    }

    QList<QByteArray> payloads(const char *leaf) const { return peer->payloads(Base + leaf); }
    QByteArray last(const char *leaf) const { return peer->last(Base + leaf).payload; }
    QString frames() { return frameNames(board.sync()); }

    // The remote control's log lines, as the program writes them.
    const StandardErrorCapture errors;
    const QString oldDir = QDir::currentPath();
    QTemporaryDir dir;
    PtyLine board;
    MqttBroker broker;
    std::unique_ptr<MqttPeer> peer;
    std::unique_ptr<MachineParts> machine;
    std::unique_ptr<ProgramModel> program;
    std::unique_ptr<ProgramRemote> remote;
    QStringList log() const { return errors.lines(); }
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
    void signal(int signal) const { ::kill(static_cast<pid_t>(process.processId()), signal); }
    QByteArray errors() { return errorsSoFar += process.readAllStandardError(); }

    QProcess process;
    QByteArray errorsSoFar;
};

QStringList programArguments(const Site &site, const QStringList &more = {}) {
    return QStringList{"--port",
                       site.board.path(),
                       "--start",
                       "--mqtt",
                       QStringLiteral("mqtt://127.0.0.1:%1").arg(site.broker.port()),
                       "--mqtt-id",
                       "serre"} +
           more;
}

} // namespace

class TestRemoteProgram : public QObject {
    Q_OBJECT

private slots:
    void init() { skipFunctionsRunApart(); }

    // Each switching of the table is published: the relay's state, the history's line and the next
    // switching after it; the mode and the availability are there from the start.
    void switchingsArePublished() {
        const std::int64_t second = secondSoon();
        const QByteArray on = timeText(second), off = timeText(second + 1);
        Site site(tableOf({on + "," + off}));
        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        site.startProgram();
        QTRY_COMPARE(site.last("availability"), QByteArray("online"));
        QTRY_COMPARE(site.payloads("mode"), QList<QByteArray>{"auto"});
        // The first next switching published is the real one, not none.
        QTRY_VERIFY(!site.payloads("next").isEmpty());
        QCOMPARE(site.payloads("next").constFirst(), nextPayload(second, true));

        QTRY_COMPARE_WITH_TIMEOUT(site.payloads("event"), (QList<QByteArray>{on, off}), 6000);
        QTRY_COMPARE(site.last("next"), nextPayload(second + 86400, true));
        QCOMPARE(site.payloads("state"), (QList<QByteArray>{"OFF", "ON", "OFF"}));
        QVERIFY(site.payloads("next").contains(nextPayload(second + 1, false)));
        QCOMPARE(site.frames(), "OFF ON OFF");
        QCOMPARE(site.payloads("mode"), QList<QByteArray>{"auto"});
    }

    // A clean stop publishes the relay's OFF before the availability goes offline: what stays retained on
    // the broker is the truth, OFF and offline.
    void cleanStopLeavesOffRetained() {
        Site site(tableOf({timeText(nowSecond() - 3600) + "," + timeText(nowSecond() + 3600)}));
        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        site.startProgram();
        QTRY_COMPARE(site.last("state"), QByteArray("ON"));
        site.program->runControl().close();
        site.remote.reset();
        QTRY_COMPARE(site.last("availability"), QByteArray("offline"));
        QCOMPARE(site.last("state"), QByteArray("OFF"));
        const QList<MqttPeer::Message> messages = site.peer->messages();
        const auto lastOf = [&](const QByteArray &leaf) {
            for (qsizetype i = messages.size() - 1; i >= 0; --i)
                if (messages[i].topic == Base + leaf)
                    return i;
            return qsizetype(-1);
        };
        QVERIFY(lastOf("state") >= 0 && lastOf("state") < lastOf("availability"));
        QCOMPARE(site.frames(), "ON OFF");
    }

    // Each command is obeyed at once: its frame on the line, the mode and the state published, the line
    // of the history as an event, the next switching as the mode leaves it, the mode in the state file.
    void commandsAreObeyed() {
        const std::int64_t end = nowSecond() + 3600;
        Site site(tableOf({timeText(nowSecond() - 3600) + "," + timeText(end)}));
        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        site.startProgram();
        QTRY_COMPARE(site.last("state"), QByteArray("ON"));
        QTRY_COMPARE(site.last("next"), nextPayload(end, false));
        struct Command {
            QByteArray word;
            QString frames;
            QByteArray mode;
            QString line;
            QByteArray next;
        };
        const QByteArray none = nextSwitchingPayload(LocalZone(), std::nullopt, false);
        const Command commands[] = {
            {"OFF", "OFF", "off-until-next", " manual OFF until next", nextPayload(end, false)},
            {"ON", "ON", "on-until-next", " manual ON until next", nextPayload(end, false)},
            {"OFF_PERMANENT", "OFF", "off", " manual OFF permanent", none},
            {"ON_PERMANENT", "ON", "on", " manual ON permanent", none},
            {"AUTO", "ON", "auto", " auto", nextPayload(end, false)},
        };
        QString frames = "ON";
        for (const Command &command : commands) {
            site.peer->publish(Base + "set", command.word, false);
            frames += " " + command.frames;
            QTRY_COMPARE(site.last("mode"), command.mode);
            QCOMPARE(site.log().filter("MQTT: command ").last(),
                     QStringLiteral("MQTT: command %1 received.").arg(QString::fromLatin1(command.word)));
            QCOMPARE(site.frames(), frames);
            QTRY_COMPARE(site.last("state"), command.frames.toLatin1());
            QTRY_VERIFY2(site.last("event").endsWith(command.line.toLatin1()),
                         site.last("event").constData());
            QCOMPARE(site.history.last(), QString::fromLatin1(site.last("event")));
            QTRY_COMPARE(site.last("next"), command.next);
            QCOMPARE(readModeFile().mode.mode, *overrideModeFromText(command.mode.toStdString()));
        }
    }

    // ON holds until the table's next time, an end here: there the mode is auto again and the relay off.
    void onEndsAtTheNextTableTime() {
        const std::int64_t end = secondSoon(2);
        Site site(tableOf({timeText(nowSecond() - 3600) + "," + timeText(nowSecond() - 1800),
                           timeText(nowSecond() + 7200) + "," + timeText(end)}));
        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        site.startProgram();
        QTRY_COMPARE(site.last("state"), QByteArray("OFF"));
        site.peer->publish(Base + "set", "ON", false);
        QTRY_COMPARE(site.last("mode"), QByteArray("on-until-next"));
        QTRY_COMPARE(site.last("next"), nextPayload(end, false));
        QVERIFY2(nowSecond() < end, "the command came after the table's time: a busy machine");
        QCOMPARE(site.frames(), "OFF ON");

        QTRY_COMPARE_WITH_TIMEOUT(site.last("mode"), QByteArray("auto"), 6000);
        QTRY_COMPARE(site.last("state"), QByteArray("OFF"));
        QCOMPARE(site.frames(), "OFF ON OFF");
        QTRY_COMPARE(site.payloads("event").mid(1),
                     (QList<QByteArray>{timeText(end) + " auto", timeText(end)}));
        QCOMPARE(readModeFile().mode.mode, OverrideMode::Auto);
    }

    // Relay 2 on its own topics: its state, mode and next switching follow its table and the override
    // asked for on its set topic, which ends at its table's next time; relay 1's topics are left alone.
    void otherRelayFollowsItsTableAndOverrides() {
        const std::int64_t second = secondSoon(1);
        Site site(periodAroundNow());
        Site::writeTable(2, tableOf({timeText(second) + "," + timeText(second + 2)}));
        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        site.startProgram();
        QTRY_COMPARE(site.last("relay/2/mode"), QByteArray("auto"));
        QTRY_COMPARE(site.last("relay/2/next"), nextPayload(second, true));
        QTRY_COMPARE(site.remote->remote().client().state(), MqttState::Connected);
        site.peer->publish(Base + "relay/2/set", "OFF", false);
        QTRY_COMPARE(site.last("relay/2/mode"), QByteArray("off-until-next"));
        QVERIFY2(nowSecond() < second, "the command came after the table's time: a busy machine");
        QCOMPARE(site.log().filter("MQTT: command ").last(),
                 QStringLiteral("MQTT: command OFF for relay 2 received."));

        QTRY_COMPARE_WITH_TIMEOUT(site.last("relay/2/next"), nextPayload(second + 86400, true), 8000);
        QTRY_COMPARE(site.payloads("relay/2/state"), (QList<QByteArray>{"OFF", "ON", "OFF"}));
        QCOMPARE(site.payloads("relay/2/mode"), (QList<QByteArray>{"auto", "off-until-next", "auto"}));
        QVERIFY(site.payloads("relay/2/next").contains(nextPayload(second + 2, false)));
        QCOMPARE(boardFrames(site.board.sync()), "ON R2 OFF R2 OFF R2 ON R2 OFF");
        const QList<QByteArray> events = site.payloads("event");
        QCOMPARE(events.size(), 4);
        QVERIFY2(events[0].endsWith(" relay 2 manual OFF until next"), events[0].constData());
        QCOMPARE(events.mid(1),
                 (QList<QByteArray>{timeText(second) + " relay 2 auto", timeText(second) + " relay 2",
                                    timeText(second + 2) + " relay 2"}));
        // Relay 1 as it started: ON, under its own topics alone.
        QCOMPARE(site.payloads("state"), QList<QByteArray>{"ON"});
        QCOMPARE(site.payloads("mode"), QList<QByteArray>{"auto"});
    }

    // A command on relay 2's set topic switches relay 2 alone, and relay 1's leaves relay 2 alone. At a
    // reload that finds relay 2's file gone and relay 3's there, relay 2's topics and entities are removed,
    // its commands ignored, and relay 3 gets its own.
    void eachRelayObeysItsOwnCommands() {
        const std::int64_t end = nowSecond() + 3600;
        const QByteArray table = tableOf({timeText(nowSecond() - 3600) + "," + timeText(end)});
        Site site(table);
        Site::writeTable(2, table);
        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        MqttPeer discovery(site.broker.port());
        discovery.subscribe("homeassistant/#");
        QTRY_COMPARE(discovery.subscribed(), 1);
        site.startProgram();
        QTRY_COMPARE(site.last("relay/2/state"), QByteArray("ON"));
        QTRY_COMPARE(site.last("state"), QByteArray("ON"));
        QTRY_COMPARE(discovery.messages().size(), 6);
        QCOMPARE(boardFrames(site.board.sync()), "ON R2 ON");

        const QByteArray none = nextSwitchingPayload(LocalZone(), std::nullopt, false);
        site.peer->publish(Base + "relay/2/set", "OFF_PERMANENT", false);
        QTRY_COMPARE(site.last("relay/2/mode"), QByteArray("off"));
        QTRY_COMPARE(site.last("relay/2/state"), QByteArray("OFF"));
        QTRY_COMPARE(site.last("relay/2/next"), none);
        QCOMPARE(boardFrames(site.board.sync()), "ON R2 ON R2 OFF");
        QCOMPARE(site.program->scheduler().mode(1), OverrideMode::Auto);
        site.peer->publish(Base + "set", "OFF", false);
        QTRY_COMPARE(site.last("mode"), QByteArray("off-until-next"));
        QTRY_COMPARE(site.last("state"), QByteArray("OFF"));
        QCOMPARE(boardFrames(site.board.sync()), "ON R2 ON R2 OFF OFF");
        QCOMPARE(site.program->scheduler().mode(2), OverrideMode::Off);
        QCOMPARE(site.payloads("relay/2/mode"), (QList<QByteArray>{"auto", "off"}));
        QCOMPARE(site.payloads("next"), QList<QByteArray>{nextPayload(end, false)});

        QVERIFY(QFile::remove(QString::fromStdString(scheduleFileName(2))));
        Site::writeTable(3, table);
        RunControl &control = site.program->runControl();
        control.guard([&] { control.reload(); });
        QCOMPARE(boardFrames(site.board.sync()), "ON R2 ON R2 OFF OFF R2 OFF R3 ON");
        QTRY_COMPARE(site.last("relay/3/state"), QByteArray("ON"));
        QTRY_COMPARE(site.last("relay/3/mode"), QByteArray("auto"));
        QTRY_COMPARE(site.last("relay/3/next"), nextPayload(end, false));
        for (const char *leaf : {"relay/2/state", "relay/2/mode", "relay/2/next"})
            QTRY_VERIFY2(site.peer->last(Base + leaf).payload.isEmpty(), leaf);
        QTRY_COMPARE(discovery.messages().size(), 12);
        for (const MqttPeer::Message &message : discovery.messages().mid(6)) {
            QVERIFY2(message.topic.endsWith("_2/config") || message.topic.endsWith("_3/config"),
                     message.topic.constData());
            QCOMPARE(message.payload.isEmpty(), message.topic.endsWith("_2/config"));
        }

        site.peer->publish(Base + "relay/2/set", "ON", false);
        site.peer->publish(Base + "relay/3/set", "OFF_PERMANENT", false);
        QTRY_COMPARE(site.last("relay/3/mode"), QByteArray("off"));
        QCOMPARE(boardFrames(site.board.sync()), "ON R2 ON R2 OFF OFF R2 OFF R3 ON R3 OFF");
        QCOMPARE(site.log().filter("MQTT: ignored"),
                 QStringList{
                     "MQTT: ignored a command on programmateur/serre/relay/2/set: \"ON\" (2 bytes); relay 2 "
                     "is not driven."});
        QVERIFY(site.peer->last(Base + "relay/2/state").payload.isEmpty());
    }

    // Payloads that are no command, and a retained command, switch nothing: not a frame on the line.
    void hostilePayloadsSwitchNothing() {
        Site site(periodAroundNow());
        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        site.startProgram();
        QTRY_COMPARE(site.last("availability"), QByteArray("online"));
        QTRY_COMPARE(site.remote->remote().client().state(), MqttState::Connected);
        QCOMPARE(site.frames(), "ON");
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
                                      QByteArray(MqttClient::MaxPacketBytes - 100, 'O')};
        for (const QByteArray &payload : hostile)
            site.peer->publish(Base + "set", payload, false);
        // Longer than the client takes: the broker drops it, and nothing logs it.
        site.peer->publish(Base + "set", QByteArray(1 << 20, 'O'), false);
        site.peer->publish(Base + "set", "OFF_PERMANENT", true);
        QTRY_COMPARE(site.log().filter("MQTT: ignored").size(), qsizetype(std::size(hostile)) + 1);
        QVERIFY(site.log().filter("MQTT: ignored").last().startsWith("MQTT: ignored a retained command"));
        QCOMPARE(site.frames(), "ON");
        QCOMPARE(site.program->scheduler().mode(), OverrideMode::Auto);
        QVERIFY(site.history.isEmpty());
        QVERIFY(!QFile::exists(ModeFileName));
    }

    // A burst of commands, ON and OFF by turns, then OFF_PERMANENT: the relay switches at most ten times a
    // second, the newest command last, and the program's timers run while the burst is read.
    void burstOfCommands() {
        // The broker keeps every command for the client however many wait, so that none is lost on the way.
        Site site(periodAroundNow(), "allow_anonymous true\nmax_queued_messages 0\n");
        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        site.startProgram();
        QTRY_COMPARE(site.remote->remote().client().state(), MqttState::Connected);
        QCOMPARE(site.frames(), "ON");

        // Each command read and each tick of a 10 ms timer, on one clock.
        QElapsedTimer clock;
        clock.start();
        QList<qint64> reads;
        QList<qint64> ticks;
        QObject::connect(&site.remote->remote().client(), &MqttClient::messageReceived, this,
                         [&] { reads.append(clock.elapsed()); });
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.callOnTimeout([&] { ticks.append(clock.elapsed()); });
        timer.start(10);

        const int count = 3000;
        for (int i = 0; i < count; ++i)
            site.peer->publish(Base + "set", i % 2 == 0 ? "ON" : "OFF", false);
        site.peer->publish(Base + "set", "OFF_PERMANENT", false);
        QTRY_COMPARE_WITH_TIMEOUT(site.last("mode"), QByteArray("off"), 60000);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(reads.size(), count + 1);
        const QStringList frames = site.frames().split(u' ');
        // The frames after the first come 100 ms apart at least.
        QVERIFY2(frames.size() - 1 <= 1 + elapsed / ProgramRemote::CommandIntervalMs,
                 qPrintable(QStringLiteral("%1 frames in %2 ms").arg(frames.size() - 1).arg(elapsed)));
        QCOMPARE(frames.last(), QStringLiteral("OFF"));
        QCOMPARE(readModeFile().mode.mode, OverrideMode::Off);
        // Each command obeyed is logged, and once the burst is over, how many were not.
        const QStringList obeyed = site.log().filter("MQTT: command ");
        QCOMPARE(obeyed.last(), QStringLiteral("MQTT: command OFF_PERMANENT received."));
        QTRY_COMPARE(
            site.log().filter("superseded"),
            QStringList{QStringLiteral("MQTT: %1 commands were superseded by newer ones within 0.1 s and "
                                       "not obeyed.")
                            .arg(count + 1 - obeyed.size())});
        // The timer ticked while the burst was read: at least a quarter of the ticks its time holds.
        const qint64 span = reads.last() - reads.first();
        const auto during = std::count_if(ticks.cbegin(), ticks.cend(), [&](qint64 tick) {
            return tick > reads.first() && tick < reads.last();
        });
        QVERIFY2(during >= span / 40, qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(during).arg(span)));
    }

    // The broker away for 10 s: the table switches all the while, and once the broker is back it has the
    // states again, as they are now.
    void brokerAwayTenSeconds() {
        const std::int64_t second = secondSoon(3);
        Site site(tableOf({timeText(second) + "," + timeText(second + 3)}));
        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        site.startProgram();
        QTRY_COMPARE(site.last("availability"), QByteArray("online"));
        site.broker.kill();
        site.peer.reset();
        QTest::qWait(10000);
        QCOMPARE(site.frames(), "OFF ON OFF");
        QCOMPARE(site.history, (QStringList{timeText(second), timeText(second + 3)}));

        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        QTRY_COMPARE(site.last("availability"), QByteArray("online"));
        QTRY_COMPARE(site.last("state"), QByteArray("OFF"));
        QTRY_COMPARE(site.last("mode"), QByteArray("auto"));
        QTRY_COMPARE(site.last("next"), nextPayload(second + 86400, true));
    }

    // The real program: a permanent OFF holds through a power cut (SIGKILL, which also leaves the last
    // will at the broker) and a restart, though the table says ON.
    void permanentOffSurvivesAPowerCut() {
        Site site(periodAroundNow());
        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        {
            RealProgram program(site.dir.path(), programArguments(site));
            QCOMPARE(site.board.waitForBytes(4, 20000), On);
            QTRY_COMPARE_WITH_TIMEOUT(site.last("availability"), QByteArray("online"), 10000);
            site.peer->publish(Base + "set", "OFF_PERMANENT", false);
            QTRY_COMPARE(site.last("mode"), QByteArray("off"));
            QCOMPARE(site.board.waitForBytes(8), On + Off);
            QCOMPARE(readModeFile(site.dir.filePath(ModeFileName).toStdString()).mode.mode,
                     OverrideMode::Off);
            program.signal(SIGKILL);
            QVERIFY(program.process.waitForFinished(5000));
            QTRY_COMPARE(site.last("availability"), QByteArray("offline"));
        }
        RealProgram again(site.dir.path(), programArguments(site));
        QTRY_COMPARE_WITH_TIMEOUT(site.last("availability"), QByteArray("online"), 10000);
        // The mode kept is the first published: no auto in between.
        QTRY_COMPARE(site.payloads("mode"), (QList<QByteArray>{"auto", "off", "off"}));
        QTRY_COMPARE(site.last("state"), QByteArray("OFF"));
        QCOMPARE(site.board.sync(), On + Off + Off);
        again.signal(SIGTERM);
        QVERIFY(again.process.waitForFinished(10000));
        QCOMPARE(again.process.exitCode(), 0);
        QCOMPARE(site.board.sync(), On + Off + Off + Off);
        QTRY_COMPARE(site.last("availability"), QByteArray("offline"));
    }

    // The service takes the remote control's options as the window does, through the same code: it resumes
    // the override kept in the state file, publishes it, obeys a command, writes each line of the history
    // to its journal, and leaves its last word, offline, when it stops.
    void serviceResumesAndObeys() {
        Site site(periodAroundNow());
        {
            QFile state(ModeFileName);
            QVERIFY(state.open(QIODevice::WriteOnly));
            state.write("off\n");
        }
        QVERIFY2(site.startBroker(), qPrintable(site.broker.output()));
        RealProgram service(site.dir.path(),
                            {"--port", site.board.path(), "--dir", site.dir.path(), "--mqtt",
                             QStringLiteral("mqtt://127.0.0.1:%1").arg(site.broker.port()), "--mqtt-id",
                             "serre"},
                            PROGRAMMATEURD);
        QCOMPARE(site.board.waitForBytes(4, 20000), Off);
        QTRY_COMPARE_WITH_TIMEOUT(site.last("availability"), QByteArray("online"), 10000);
        QTRY_COMPARE(site.payloads("mode"), QList<QByteArray>{"off"});
        QTRY_COMPARE(site.last("state"), QByteArray("OFF"));
        QTRY_COMPARE(site.last("next"), nextSwitchingPayload(LocalZone(), std::nullopt, false));

        site.peer->publish(Base + "set", "AUTO", false);
        QTRY_COMPARE(site.last("mode"), QByteArray("auto"));
        QCOMPARE(site.board.waitForBytes(8), Off + On);
        QTRY_COMPARE(site.last("state"), QByteArray("ON"));
        QTRY_VERIFY2(site.last("event").endsWith(" auto"), site.last("event").constData());
        QCOMPARE(readModeFile(site.dir.filePath(ModeFileName).toStdString()).mode.mode, OverrideMode::Auto);
        const QByteArray journal = "\n" + site.last("event") + "\n";
        QTRY_VERIFY2(service.errors().contains(journal), service.errorsSoFar.constData());

        service.signal(SIGTERM);
        QVERIFY(service.process.waitForFinished(10000));
        QCOMPARE(service.process.exitCode(), 0);
        QCOMPARE(site.board.sync(), Off + On + Off);
        QTRY_COMPARE(site.last("availability"), QByteArray("offline"));
    }

    // The real program with credentials the broker refuses: a clear error on standard error, once, without
    // the password, and the relay switching all the same.
    void wrongCredentialsKeepTheRelaySwitching() {
        const std::int64_t second = secondSoon(1);
        Site site(tableOf({timeText(second) + "," + timeText(second + 1)}),
                  "allow_anonymous false\npassword_file passwords\n");
        {
            QFile passwords(site.broker.path("passwords"));
            QVERIFY(passwords.open(QIODevice::WriteOnly));
            passwords.write("relay:right-s3cret\n");
        }
        QProcess hash;
        hash.setWorkingDirectory(site.broker.path(QString()));
        hash.start("mosquitto_passwd", {"-U", "passwords"});
        QVERIFY(hash.waitForFinished(10000) && hash.exitCode() == 0);
        QVERIFY2(site.broker.start(), qPrintable(site.broker.output()));
        const QString credentials = site.dir.filePath("broker-login");
        {
            QFile file(credentials);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("relay\nwrong-s3cret\n");
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        RealProgram program(site.dir.path(), programArguments(site, {"--mqtt-credentials", credentials}));
        QCOMPARE(frameNames(site.board.waitForBytes(12, 20000)), "OFF ON OFF");
        static const QRegularExpression refused(
            "MQTT: 127\\.0\\.0\\.1:\\d+ refused the connection: (Not authorized|Bad user name or password); "
            "check the user name and password; trying again in 1 s\\.\n");
        QTRY_VERIFY2(refused.match(QString::fromLocal8Bit(program.errors())).hasMatch(), program.errorsSoFar);
        QCOMPARE(program.process.state(), QProcess::Running);
        program.signal(SIGTERM);
        QVERIFY(program.process.waitForFinished(10000));
        QCOMPARE(program.process.exitCode(), 0);
        const QByteArray errors = program.errors();
        QCOMPARE(errors.count("refused the connection"), 1);
        QVERIFY(!errors.contains("s3cret"));
    }
};

QTEST_GUILESS_MAIN(TestRemoteProgram)
#include "test_remote_program.moc"
