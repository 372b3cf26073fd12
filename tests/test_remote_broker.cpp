#include "remote/remote_control.h"
#include "remote/remote_messages.h"
#include "schedule/schedule_file.h"
#include "system/log.h"
#include "tests/support/failure_of.h"
#include "tests/support/functions_apart.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/tz_scope.h"
#include "time/local_zone.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include <dlfcn.h>
#include <netdb.h>

using namespace programmateur;

namespace {

// How long the name slow.test takes to look up; it then stands for 127.0.0.1.
constexpr int SlowLookupMs = 1000;

} // namespace

// Every lookup of a host name, the library's included, comes here first.
extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result) {
    static const auto next =
        reinterpret_cast<int (*)(const char *, const char *, const addrinfo *, addrinfo **)>(
            dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && std::strcmp(node, "slow.test") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(SlowLookupMs));
        return next("127.0.0.1", service, hints, result);
    }
    return next(node, service, hints, result);
}

namespace {

// Short waits, so that a lost broker is found again within a fraction of a second.
const MqttTiming Fast{100, 400, 1000, 5};

MqttSettings settingsFor(const MqttBroker &broker, const QString &id = QStringLiteral("serre")) {
    MqttSettings settings;
    settings.broker = {QStringLiteral("127.0.0.1"), broker.port(), false};
    settings.id = id;
    return settings;
}

// The remote control with the log lines it writes kept, as the journal files them.
struct Rig {
    explicit Rig(const MqttSettings &settings, const MqttTiming &timing = Fast)
        : remote(settings, QStringLiteral("1.0"), zone, timing) {
        setLogFormat(LogFormat::Journal);
    }
    ~Rig() { setLogFormat(LogFormat::Plain); }

    // The lines so far without their priority, and their priorities.
    QStringList log() const {
        QStringList lines = errors.lines();
        for (QString &line : lines)
            line.remove(0, 3);
        return lines;
    }
    QList<LogPriority> priorities() const {
        QList<LogPriority> found;
        for (const QString &line : errors.lines())
            found.append(static_cast<LogPriority>(line.at(1).digitValue()));
        return found;
    }
    QStringList logLinesWith(const QString &text) const { return log().filter(text); }

    const StandardErrorCapture errors;
    LocalZone zone;
    RemoteControl remote;
};

bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
           file.setPermissions(permissions);
}

bool run(const QString &program, const QStringList &arguments, const QString &directory) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAll();
        return false;
    }
    return true;
}

// A certificate authority (name.pem, name.key) in directory.
bool makeAuthority(const QString &directory, const QString &name) {
    return run(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + name},
               directory);
}

// A broker certificate (server.pem, server.key) for localhost and 127.0.0.1, from the authority ca.
bool makeServerCertificate(const QString &directory) {
    return writeFile(directory + QStringLiteral("/server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n",
                     QFile::ReadOwner | QFile::WriteOwner) &&
           run(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("server.key"),
                QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=localhost")},
               directory) &&
           run(QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
               directory);
}

QJsonObject jsonObjectOf(const QByteArray &payload) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    return error.error == QJsonParseError::NoError && document.isObject() ? document.object() : QJsonObject();
}

} // namespace

class TestRemoteBroker : public QObject {
    Q_OBJECT

private slots:
    void init() { skipFunctionsRunApart(); }
    void statesAndEventsArrive();
    void commandsAndHostilePayloads();
    void lastWillOnKill();
    void brokerRestartGetsStatesAgain();
    void stalledBrokerNeverBlocks();
    void brokerStalledBeyondTheKeepAlive();
    void slowLookupNeverBlocks();
    void sameIdTakesTheConnectionOver();
    void credentials();
    void tls();
    void homeAssistantDiscoveryAndForget();
    void discoveryFollowsTheRelaysDriven();
    void commandsForEachRelay();
};

void TestRemoteBroker::statesAndEventsArrive() {
    const TzScope zone("Europe/Paris");
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    MqttPeer peer(broker.port());
    peer.subscribe("programmateur/serre/#");
    QTRY_COMPARE(peer.subscribed(), 1);

    Rig rig(settingsFor(broker));
    QSignalSpy states(&rig.remote.client(), &MqttClient::stateChanged);
    rig.remote.start();
    QTRY_COMPARE(rig.remote.client().state(), MqttState::Connected);
    QCOMPARE(states.size(), 2);
    QCOMPARE(states[0][0].value<MqttState>(), MqttState::Connecting);
    QCOMPARE(states[1][0].value<MqttState>(), MqttState::Connected);
    QTRY_COMPARE(peer.payloads("programmateur/serre/availability"), QList<QByteArray>{"online"});
    QCOMPARE(rig.logLinesWith(QStringLiteral("MQTT: connected to 127.0.0.1:")).size(), 1);

    const qint64 next =
        QDateTime::fromString(QStringLiteral("2026-12-16T19:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
    rig.remote.setRelayState(true);
    rig.remote.setMode(OverrideMode::OnUntilNext);
    rig.remote.setNextSwitching(next, false);
    rig.remote.publishEvent(QStringLiteral("12:03:44 manual ON"));
    rig.remote.setRelayState(false);
    rig.remote.setMode(OverrideMode::Auto);
    rig.remote.publishEvent(QStringLiteral("20:00:00"));
    rig.remote.clearNextSwitching();

    QTRY_COMPARE(peer.payloads("programmateur/serre/next").size(), 2);
    QCOMPARE(peer.payloads("programmateur/serre/state"), (QList<QByteArray>{"ON", "OFF"}));
    QCOMPARE(peer.payloads("programmateur/serre/mode"), (QList<QByteArray>{"on-until-next", "auto"}));
    QCOMPARE(peer.payloads("programmateur/serre/event"),
             (QList<QByteArray>{"12:03:44 manual ON", "20:00:00"}));
    const QList<QByteArray> nexts = peer.payloads("programmateur/serre/next");
    QCOMPARE(jsonObjectOf(nexts[0]).value(QStringLiteral("time")).toString(),
             QStringLiteral("2026-12-16T20:00:00+01:00"));
    QCOMPARE(jsonObjectOf(nexts[0]).value(QStringLiteral("command")).toString(), QStringLiteral("OFF"));
    QVERIFY(jsonObjectOf(nexts[1]).value(QStringLiteral("time")).isNull());

    // The states are retained, the events are not: a client that comes later gets the last state of each.
    MqttPeer late(broker.port());
    late.subscribe("programmateur/serre/#");
    QTRY_COMPARE(late.messages().size(), 4);
    for (const MqttPeer::Message &message : late.messages())
        QVERIFY2(message.retained, message.topic.constData());
    QCOMPARE(late.last("programmateur/serre/state").payload, QByteArray("OFF"));
    QCOMPARE(late.last("programmateur/serre/mode").payload, QByteArray("auto"));
    QCOMPARE(late.last("programmateur/serre/next").payload,
             nextSwitchingPayload(rig.zone, std::nullopt, false));
    QCOMPARE(late.last("programmateur/serre/availability").payload, QByteArray("online"));

    // Stopping says "offline" itself: a clean goodbye gets no last will.
    rig.remote.stop();
    QCOMPARE(rig.remote.client().state(), MqttState::Stopped);
    QTRY_COMPARE(peer.last("programmateur/serre/availability").payload, QByteArray("offline"));
    // Nothing is published while stopped, and nothing fails.
    rig.remote.setRelayState(true);
    rig.remote.publishEvent(QStringLiteral("lost"));
    QCOMPARE(rig.remote.client().publish("programmateur/serre/x", "x", false), -1);
}

void TestRemoteBroker::commandsAndHostilePayloads() {
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    MqttPeer peer(broker.port());
    QTRY_VERIFY(peer.connected());
    const QByteArray set = "programmateur/serre/set";

    auto rig = std::make_unique<Rig>(settingsFor(broker));
    QSignalSpy requests(&rig->remote, &RemoteControl::modeRequested);
    rig->remote.start();
    QTRY_COMPARE(rig->remote.client().state(), MqttState::Connected);

    const std::pair<QByteArray, OverrideMode> accepted[] = {{"ON", OverrideMode::OnUntilNext},
                                                            {"OFF", OverrideMode::OffUntilNext},
                                                            {"ON_PERMANENT", OverrideMode::On},
                                                            {"OFF_PERMANENT", OverrideMode::Off},
                                                            {"AUTO", OverrideMode::Auto}};
    for (const auto &[word, mode] : accepted)
        peer.publish(set, word, false);
    QTRY_COMPARE(requests.size(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(requests[i][0].value<OverrideMode>(), accepted[i].second);

    const QByteArray hostile[] = {QByteArray(), "on", "On", " ON", "ON ", "ON\n", "AUTO\r\n", "\"ON\"", "ONN",
                                  "on-until-next", "{\"state\":\"ON\"}", QByteArray("ON\0", 3),
                                  QByteArray("\x00\xff\xfe\x80\x1b[2J", 8),
                                  // Near the largest packet the client takes, with the topic and headers.
                                  QByteArray(MqttClient::MaxPacketBytes - 100, 'A')};
    requests.clear();
    for (const QByteArray &payload : hostile)
        peer.publish(set, payload, false);
    // A retained command is not obeyed, even while connected.
    peer.publish(set, "ON", true);
    // The last command comes after all of them: once it is in, the others have been handled.
    peer.publish(set, "AUTO", false);
    QTRY_COMPARE(requests.size(), 1);
    QCOMPARE(requests[0][0].value<OverrideMode>(), OverrideMode::Auto);
    const QStringList ignored =
        rig->logLinesWith(QStringLiteral("MQTT: ignored an unknown command on ") + set);
    QCOMPARE(ignored.size(), static_cast<qsizetype>(std::size(hostile)));
    for (const QString &line : ignored) {
        QVERIFY2(line.size() < 300, qPrintable(line.left(300)));
        QVERIFY2(!line.contains(QChar(0)) && !line.contains(QChar(0x1b)) && !line.contains(u'\n'),
                 qPrintable(line));
    }
    QVERIFY(ignored.contains(QStringLiteral(
        "MQTT: ignored an unknown command on programmateur/serre/set: \"ON\\n\" (3 bytes); the commands "
        "are ON, OFF, ON_PERMANENT, OFF_PERMANENT and AUTO.")));
    QCOMPARE(rig->logLinesWith(QStringLiteral("MQTT: ignored a retained command on ") + set).size(), 1);

    // A message longer than the largest packet is dropped by the broker, never read here; what comes
    // after it arrives.
    const qsizetype linesBefore = rig->log().size();
    requests.clear();
    for (const qsizetype size : {qsizetype(MqttClient::MaxPacketBytes) + 1, qsizetype(64) << 20})
        peer.publish(set, QByteArray(size, 'A'), false);
    peer.publish(set, "ON", false);
    QTRY_COMPARE(requests.size(), 1);
    QCOMPARE(requests[0][0].value<OverrideMode>(), OverrideMode::OnUntilNext);
    QCOMPARE(rig->log().mid(linesBefore), QStringList());
    QCOMPARE(rig->remote.client().state(), MqttState::Connected);

    // The retained command is still on the broker: a program that starts again is not given it.
    rig.reset();
    rig = std::make_unique<Rig>(settingsFor(broker));
    QSignalSpy again(&rig->remote, &RemoteControl::modeRequested);
    rig->remote.start();
    QTRY_COMPARE(rig->remote.client().state(), MqttState::Connected);
    peer.publish(set, "OFF_PERMANENT", false);
    QTRY_COMPARE(again.size(), 1);
    QCOMPARE(again[0][0].value<OverrideMode>(), OverrideMode::Off);
    QCOMPARE(rig->logLinesWith(QStringLiteral("ignored")), QStringList());
}

void TestRemoteBroker::lastWillOnKill() {
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    MqttPeer peer(broker.port());
    const QByteArray availability = "programmateur/will/availability";
    peer.subscribe(availability);
    QTRY_COMPARE(peer.subscribed(), 1);

    QProcess helper;
    helper.start(QStringLiteral(WILL_HELPER), {QString::number(broker.port()), QStringLiteral("will")});
    QVERIFY(helper.waitForStarted());
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += helper.readAllStandardOutput()).contains("connected"), 10000);
    QTRY_COMPARE(peer.last(availability).payload, QByteArray("online"));
    ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
    QVERIFY(helper.waitForFinished());
    QTRY_COMPARE(peer.last(availability).payload, QByteArray("offline"));

    MqttPeer late(broker.port());
    late.subscribe(availability);
    QTRY_COMPARE(late.messages().size(), 1);
    QCOMPARE(late.last(availability).payload, QByteArray("offline"));
    QVERIFY(late.last(availability).retained);
}

// The broker is away for 3 s (a real outage may last longer; the client's waits are shortened here to
// fit several attempts into that time). Without persistence it forgets its retained messages, so the
// states that arrive afterwards are the client's own republication.
void TestRemoteBroker::brokerRestartGetsStatesAgain() {
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    Rig rig(settingsFor(broker));
    rig.remote.setRelayState(true);
    rig.remote.start();
    QTRY_COMPARE(rig.remote.client().state(), MqttState::Connected);
    rig.remote.setMode(OverrideMode::On);

    QSignalSpy errors(&rig.remote.client(), &MqttClient::errorOccurred);
    broker.kill();
    QTRY_COMPARE(rig.remote.client().state(), MqttState::Connecting);
    LoopWatch watch;
    // The model goes on while the broker is away; the remote control keeps the last of each state.
    rig.remote.setRelayState(false);
    rig.remote.setMode(OverrideMode::Off);
    rig.remote.setNextSwitching(1'800'000'000'000, true);
    rig.remote.publishEvent(QStringLiteral("lost while away"));
    QTest::qWait(3000);
    // Waits of 100, 200, then 400 ms: about nine failed attempts in 3 s, where waiting 100 ms each time
    // would make thirty.
    QVERIFY2(errors.size() >= 4 && errors.size() <= 15, qPrintable(QString::number(errors.size())));
    QVERIFY2(watch.longestGapMs() < 500, qPrintable(QString::number(watch.longestGapMs())));
    // The first loss and the first failed attempt are logged, not each repetition.
    QCOMPARE(rig.logLinesWith(QStringLiteral("MQTT: lost the connection to 127.0.0.1:")).size(), 1);
    const QStringList couldNot = rig.logLinesWith(QStringLiteral("MQTT: could not connect to 127.0.0.1:"));
    QCOMPARE(couldNot.size(), 1);
    // The broker's port is closed: the reason says so.
    QVERIFY2(
        couldNot[0].startsWith(QStringLiteral("MQTT: could not connect to 127.0.0.1:%1: connection refused; "
                                              "trying again in ")
                                   .arg(broker.port())),
        qPrintable(couldNot[0]));

    QVERIFY2(broker.start(), qPrintable(broker.output()));
    QTRY_COMPARE(rig.remote.client().state(), MqttState::Connected);
    MqttPeer peer(broker.port());
    peer.subscribe("programmateur/serre/#");
    QTRY_COMPARE(peer.messages().size(), 4);
    QCOMPARE(peer.last("programmateur/serre/state").payload, QByteArray("OFF"));
    QCOMPARE(peer.last("programmateur/serre/mode").payload, QByteArray("off"));
    QCOMPARE(peer.last("programmateur/serre/next").payload,
             nextSwitchingPayload(rig.zone, 1'800'000'000'000, true));
    QCOMPARE(peer.last("programmateur/serre/availability").payload, QByteArray("online"));
    QCOMPARE(rig.logLinesWith(QStringLiteral("MQTT: connected to 127.0.0.1:")).size(), 2);
}

// A broker that stops answering (SIGSTOP) costs the caller nothing, while connected and while connecting.
void TestRemoteBroker::stalledBrokerNeverBlocks() {
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    MqttPeer peer(broker.port());
    peer.subscribe("programmateur/serre/#");
    QTRY_COMPARE(peer.subscribed(), 1);
    Rig rig(settingsFor(broker));
    rig.remote.start();
    QTRY_COMPARE(rig.remote.client().state(), MqttState::Connected);

    LoopWatch watch;
    broker.pause();
    QElapsedTimer clock;
    qint64 longestCallNs = 0;
    const QString filler(1000, u'x');
    const int count = 2000;
    for (int i = 0; i < count; ++i) {
        clock.start();
        rig.remote.publishEvent(QString::number(i) + filler);
        if (i % 100 == 0)
            rig.remote.setRelayState(i % 200 == 0);
        longestCallNs = std::max(longestCallNs, clock.nsecsElapsed());
    }
    rig.remote.setRelayState(true);
    // A call that waited for the stalled broker would wait as long as the stall (the 2 MB published fill
    // the socket's buffers); the bound leaves room for a busy machine that holds this process a while.
    QVERIFY2(longestCallNs < 500'000'000, qPrintable(QString::number(longestCallNs)));
    QTest::qWait(1500);
    QVERIFY2(watch.longestGapMs() < 500, qPrintable(QString::number(watch.longestGapMs())));
    QVERIFY2(watch.ticks() > 37, qPrintable(QString::number(watch.ticks())));
    broker.resume();
    // Shorter than the keep-alive, the stall left the connection standing: everything arrives.
    QTRY_VERIFY_WITH_TIMEOUT(
        peer.last("programmateur/serre/event").payload == QString::number(count - 1) + filler, 30000);
    QTRY_COMPARE(peer.last("programmateur/serre/state").payload, QByteArray("ON"));
    QCOMPARE(rig.remote.client().state(), MqttState::Connected);

    // A broker that takes the connection but never answers it: each attempt gives up after its time.
    QSignalSpy errors(&rig.remote.client(), &MqttClient::errorOccurred);
    broker.kill();
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    broker.pause();
    LoopWatch connecting;
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty() && errors.last()[0].toString().endsWith(
                                                      QStringLiteral("gave no answer within 1 s")),
                             5000);
    QVERIFY2(connecting.longestGapMs() < 500, qPrintable(QString::number(connecting.longestGapMs())));
    broker.resume();
    QTRY_COMPARE_WITH_TIMEOUT(rig.remote.client().state(), MqttState::Connected, 5000);
    MqttPeer late(broker.port());
    late.subscribe("programmateur/serre/state");
    QTRY_COMPARE(late.last("programmateur/serre/state").payload, QByteArray("ON"));

    // Saying goodbye to a broker that does not read costs nothing either.
    broker.pause();
    clock.start();
    rig.remote.stop();
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.remote.client().state(), MqttState::Stopped);
    broker.resume();
}

// A broker stalled beyond the keep-alive: the connection is given up with a reason a person can read, and
// made again once the broker answers.
void TestRemoteBroker::brokerStalledBeyondTheKeepAlive() {
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    Rig rig(settingsFor(broker));
    rig.remote.start();
    QTRY_COMPARE(rig.remote.client().state(), MqttState::Connected);

    QSignalSpy errors(&rig.remote.client(), &MqttClient::errorOccurred);
    LoopWatch watch;
    broker.pause();
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 20000);
    QVERIFY2(errors.first()[0].toString().endsWith(
                 QStringLiteral(": no answer from the broker within the keep-alive time")),
             qPrintable(errors.first()[0].toString()));
    QVERIFY2(watch.longestGapMs() < 500, qPrintable(QString::number(watch.longestGapMs())));
    broker.resume();
    QTRY_COMPARE_WITH_TIMEOUT(rig.remote.client().state(), MqttState::Connected, 10000);
}

// A name server that takes its time holds up neither the event loop nor stop(); a lookup that ends after
// its client gave up on it leaves no trace at the broker.
void TestRemoteBroker::slowLookupNeverBlocks() {
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    MqttPeer peer(broker.port());
    const QByteArray availability = "programmateur/serre/availability";
    peer.subscribe(availability);
    QTRY_COMPARE(peer.subscribed(), 1);
    MqttSettings settings = settingsFor(broker);
    settings.broker.host = QStringLiteral("slow.test");

    auto stopped = std::make_unique<Rig>(settings);
    stopped->remote.start();
    QTest::qWait(100);
    stopped->remote.stop();
    QCOMPARE(stopped->remote.client().state(), MqttState::Stopped);
    auto destroyed = std::make_unique<Rig>(settings);
    destroyed->remote.start();
    QTest::qWait(100);
    destroyed.reset();
    stopped.reset();
    // Both lookups end now, with nobody to hand their connection to.
    QTest::qWait(SlowLookupMs);

    LoopWatch watch;
    Rig rig(settings);
    rig.remote.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.remote.client().state(), MqttState::Connected, SlowLookupMs + 3000);
    QVERIFY2(watch.elapsedMs() >= SlowLookupMs, qPrintable(QString::number(watch.elapsedMs())));
    QVERIFY2(watch.longestGapMs() < 500, qPrintable(QString::number(watch.longestGapMs())));
    // Only this connection said anything: the abandoned ones never began a session, so the broker has
    // no last will of theirs to publish.
    QTRY_COMPARE(peer.payloads(availability), QList<QByteArray>{"online"});
}

// Two programs with the same ID take the connection from each other: each says so once, and tries again
// at growing intervals instead of every 100 ms; once the other is gone, it keeps the connection.
void TestRemoteBroker::sameIdTakesTheConnectionOver() {
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    MqttTiming timing = Fast;
    timing.maxTakeoverRetryMs = 800;
    Rig rig(settingsFor(broker), timing);
    auto other =
        std::make_unique<RemoteControl>(settingsFor(broker), QStringLiteral("1.0"), rig.zone, timing);

    // What the rig's client did, in order, and when: C for a connection, T for a takeover, E for another
    // failure.
    QElapsedTimer clock;
    clock.start();
    QString events;
    QList<qint64> takeovers;
    QList<qint64> connections;
    MqttClient &client = rig.remote.client();
    connect(&client, &MqttClient::connected, this, [&] {
        events += u'C';
        connections.append(clock.elapsed());
    });
    connect(&client, &MqttClient::errorOccurred, this, [&](const QString &text) {
        events += text.startsWith(QStringLiteral("another client")) ? u'T' : u'E';
        takeovers.append(clock.elapsed());
    });
    rig.remote.start();
    QTRY_COMPARE(client.state(), MqttState::Connected);
    other->start();
    QTRY_VERIFY_WITH_TIMEOUT(takeovers.size() >= 6 && events.endsWith(u'C'), 20000);

    // The broker closes the connection without a reason: the first time it may have stopped, from the
    // second it is a takeover.
    QVERIFY2(events.startsWith(QStringLiteral("CECTCTCTCTCTC")), qPrintable(events));
    QVERIFY2(!QStringView(events).mid(3).contains(u'E'), qPrintable(events));
    // Each wait after a connection closed soon is twice the one before, up to 800 ms; a timer may end 5 %
    // early.
    for (int i = 0; i < 6; ++i) {
        const qint64 wait = connections[i + 1] - takeovers[i];
        const qint64 least = std::min(100 << i, 800) * 9 / 10;
        QVERIFY2(wait >= least, qPrintable(QStringLiteral("wait %1: %2 ms").arg(i).arg(wait)));
    }
    const QString said =
        QStringLiteral("MQTT: another client uses programmateur-serre on 127.0.0.1:%1 and the "
                       "broker gave it the connection; give each program its own --mqtt-id. "
                       "Trying again in 0.2 s, then at intervals doubling up to 0.8 s while "
                       "it does.")
            .arg(broker.port());
    // Said once by each of the two.
    QCOMPARE(rig.logLinesWith(QStringLiteral("another client")), (QStringList{said, said}));
    QCOMPARE(rig.priorities().at(rig.log().indexOf(said)), LogPriority::Error);
    // The first loss of each is logged as such.
    QCOMPARE(rig.logLinesWith(QStringLiteral("lost the connection")).size(), 2);

    other.reset();
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), MqttState::Connected, 3000);
    const QString settled = events;
    QTest::qWait(1000);
    QCOMPARE(events, settled);
}

// Wrong credentials give a clear error at each attempt while the event loop keeps turning; the log says
// it once and never holds the password.
void TestRemoteBroker::credentials() {
    MqttBroker broker("allow_anonymous false\npassword_file passwords\n");
    QVERIFY(writeFile(broker.path(QStringLiteral("passwords")), "relay:right-s3cret\n",
                      QFile::ReadOwner | QFile::WriteOwner));
    // mosquitto_passwd -U hashes the file in place: no password on a command line.
    QVERIFY(run(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-U"), QStringLiteral("passwords")},
                broker.path(QString())));
    QVERIFY2(broker.start(), qPrintable(broker.output()));

    MqttSettings settings = settingsFor(broker);
    settings.credentials = MqttCredentials{"relay", "wrong-s3cret", true};
    Rig wrong(settings);
    QSignalSpy errors(&wrong.remote.client(), &MqttClient::errorOccurred);
    LoopWatch watch;
    wrong.remote.start();
    QTRY_VERIFY(errors.size() >= 3);
    QCOMPARE(wrong.remote.client().state(), MqttState::Connecting);
    static const QRegularExpression refused(
        QStringLiteral("refused the connection: (Not authorized|Bad user "
                       "name or password); check the user name and password$"));
    for (const QList<QVariant> &error : errors)
        QVERIFY2(error[0].toString().contains(refused), qPrintable(error[0].toString()));
    QCOMPARE(wrong.logLinesWith(QStringLiteral("refused the connection")).size(), 1);
    // An error, not a warning: trying again will not help until a person changes the credentials.
    QCOMPARE(wrong.priorities().at(
                 wrong.log().indexOf(wrong.logLinesWith(QStringLiteral("refused")).constFirst())),
             LogPriority::Error);
    QVERIFY2(watch.longestGapMs() < 500, qPrintable(QString::number(watch.longestGapMs())));
    QVERIFY2(watch.ticks() * 10LL >= watch.elapsedMs() / 4, qPrintable(QString::number(watch.ticks())));

    settings.credentials = MqttCredentials{"relay", "right-s3cret", true};
    Rig right(settings);
    right.remote.start();
    QTRY_COMPARE(right.remote.client().state(), MqttState::Connected);
    for (const QString &line : wrong.log() + right.log())
        QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
}

void TestRemoteBroker::tls() {
    MqttBroker broker("allow_anonymous true\ncafile ca.pem\ncertfile server.pem\nkeyfile server.key\n");
    const QString directory = broker.path(QString());
    QVERIFY(makeAuthority(directory, QStringLiteral("ca")));
    QVERIFY(makeAuthority(directory, QStringLiteral("other")));
    QVERIFY(makeServerCertificate(directory));
    QVERIFY2(broker.start(), qPrintable(broker.output()));

    // By name, so that the certificate is checked against it.
    MqttSettings settings;
    settings.broker = {QStringLiteral("localhost"), broker.port(), true};
    settings.id = QStringLiteral("serre");
    settings.caFile = broker.path(QStringLiteral("ca.pem"));
    Rig trusted(settings);
    trusted.remote.start();
    QTRY_COMPARE_WITH_TIMEOUT(trusted.remote.client().state(), MqttState::Connected, 10000);

    // A certificate from another authority, or one the system does not know, is refused.
    for (const QString &ca : {broker.path(QStringLiteral("other.pem")), QString()}) {
        settings.caFile = ca;
        Rig refused(settings);
        QSignalSpy errors(&refused.remote.client(), &MqttClient::errorOccurred);
        refused.remote.start();
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
        QVERIFY2(errors[0][0].toString().contains(QStringLiteral("certificate verify failed")),
                 qPrintable(errors[0][0].toString()));
        QCOMPARE(refused.remote.client().state(), MqttState::Connecting);
        // Trying again will not help until a person changes the certificates.
        static const QRegularExpression failed(
            QStringLiteral("MQTT: could not connect to .*certificate verify failed.*"));
        QTRY_VERIFY(refused.log().indexOf(failed) >= 0);
        QCOMPARE(refused.priorities().at(refused.log().indexOf(failed)), LogPriority::Error);
    }
}

// Two driven relays: a switch, a select and a sensor each, on the relay's own topics, in one device.
void TestRemoteBroker::homeAssistantDiscoveryAndForget() {
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    MqttPeer peer(broker.port());
    peer.subscribe("homeassistant/#");
    QTRY_COMPARE(peer.subscribed(), 1);

    const QString id = QStringLiteral("Serre-1");
    const QString base = QStringLiteral("programmateur/Serre-1/");
    auto rig = std::make_unique<Rig>(settingsFor(broker, id));
    rig->remote.setDrivenRelays({1, 2});
    rig->remote.start();
    QTRY_COMPARE(peer.messages().size(), 6);

    QSet<QString> uniqueIds;
    QSet<QString> names;
    QMap<QString, int> components;
    std::optional<QJsonValue> device;
    for (const MqttPeer::Message &message : peer.messages()) {
        const QString topic = QString::fromUtf8(message.topic);
        static const QRegularExpression configTopic(
            QStringLiteral("^homeassistant/(switch|select|sensor)/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/config$"));
        const QRegularExpressionMatch match = configTopic.match(topic);
        QVERIFY2(match.hasMatch(), qPrintable(topic));
        const QString component = match.captured(1);
        ++components[component];
        const QJsonObject config = jsonObjectOf(message.payload);
        QVERIFY2(!config.isEmpty(), message.payload.constData());
        // What every entity needs to appear in Home Assistant, on one device, available while online.
        names.insert(config.value(QStringLiteral("name")).toString());
        uniqueIds.insert(config.value(QStringLiteral("unique_id")).toString());
        // The entity ID as Home Assistant from 2025.10 takes it, and as older versions do.
        const QString key = topic.section(u'/', 3, 3);
        QCOMPARE(config.value(QStringLiteral("default_entity_id")).toString(),
                 component + QStringLiteral(".programmateur_serre_1_") + key);
        QCOMPARE(config.value(QStringLiteral("object_id")).toString(),
                 QStringLiteral("programmateur_Serre-1_") + key);
        const QJsonObject deviceObject = config.value(QStringLiteral("device")).toObject();
        QVERIFY(!deviceObject.value(QStringLiteral("identifiers")).toArray().isEmpty());
        QVERIFY(!deviceObject.value(QStringLiteral("name")).toString().isEmpty());
        if (device)
            QCOMPARE(config.value(QStringLiteral("device")), *device);
        device = config.value(QStringLiteral("device"));
        QCOMPARE(config.value(QStringLiteral("availability_topic")).toString(),
                 base + QStringLiteral("availability"));
        QCOMPARE(config.value(QStringLiteral("payload_available")).toString(), QStringLiteral("online"));
        QCOMPARE(config.value(QStringLiteral("payload_not_available")).toString(), QStringLiteral("offline"));
        // Relay 2's entities end with its number and use its topics.
        const bool second = key.endsWith(QStringLiteral("_2"));
        const QString relayBase = second ? base + QStringLiteral("relay/2/") : base;
        QCOMPARE(config.value(QStringLiteral("name")).toString().endsWith(QStringLiteral(" 2")), second);
        if (component == u"switch") {
            QCOMPARE(config.value(QStringLiteral("state_topic")).toString(),
                     relayBase + QStringLiteral("state"));
            QCOMPARE(config.value(QStringLiteral("command_topic")).toString(),
                     relayBase + QStringLiteral("set"));
            QCOMPARE(config.value(QStringLiteral("payload_on")).toString(), QStringLiteral("ON"));
            QCOMPARE(config.value(QStringLiteral("payload_off")).toString(), QStringLiteral("OFF"));
            QCOMPARE(config.value(QStringLiteral("state_on")).toString(), QStringLiteral("ON"));
            QCOMPARE(config.value(QStringLiteral("state_off")).toString(), QStringLiteral("OFF"));
        } else if (component == u"select") {
            QCOMPARE(config.value(QStringLiteral("state_topic")).toString(),
                     relayBase + QStringLiteral("mode"));
            QCOMPARE(config.value(QStringLiteral("command_topic")).toString(),
                     relayBase + QStringLiteral("set"));
            QCOMPARE(config.value(QStringLiteral("options")).toVariant().toStringList(),
                     (QStringList{"auto", "on-until-next", "off-until-next", "on", "off"}));
            QVERIFY(config.value(QStringLiteral("command_template"))
                        .toString()
                        .contains(QStringLiteral("[value]")));
        } else {
            QCOMPARE(config.value(QStringLiteral("state_topic")).toString(),
                     relayBase + QStringLiteral("next"));
            QCOMPARE(config.value(QStringLiteral("device_class")).toString(), QStringLiteral("timestamp"));
            QCOMPARE(config.value(QStringLiteral("value_template")).toString(),
                     QStringLiteral("{{ value_json.time }}"));
        }
    }
    QCOMPARE(components, (QMap<QString, int>{{"switch", 2}, {"select", 2}, {"sensor", 2}}));
    QCOMPARE(uniqueIds.size(), 6);
    QVERIFY(!uniqueIds.contains(QString()));
    QCOMPARE(names.size(), 6);
    for (const MqttPeer::Message &message : peer.messages())
        QVERIFY(!message.retained);

    // Retained for Home Assistant when it starts later.
    MqttPeer late(broker.port());
    late.subscribe("homeassistant/#");
    QTRY_COMPARE(late.messages().size(), 6);
    for (const MqttPeer::Message &message : late.messages())
        QVERIFY(message.retained);

    // Forgetting empties the configurations of every relay of the board, driven now or not, and publishes
    // none again.
    rig.reset();
    MqttSettings settings = settingsFor(broker, id);
    settings.forgetDiscovery = true;
    rig = std::make_unique<Rig>(settings);
    rig->remote.setDrivenRelays({1, 2});
    QSignalSpy removed(&rig->remote, &RemoteControl::discoveryRemoved);
    rig->remote.start();
    QTRY_COMPARE(removed.size(), 1);
    const qsizetype entities = qsizetype(MaxRelays) * 3;
    QCOMPARE(peer.messages().size(), 6 + entities);
    QSet<QByteArray> emptied;
    for (const MqttPeer::Message &message : peer.messages().mid(6)) {
        QVERIFY2(message.payload.isEmpty(), message.topic.constData());
        emptied.insert(message.topic);
    }
    QCOMPARE(emptied.size(), entities);
    for (int relay = 1; relay <= MaxRelays; ++relay)
        for (const DiscoveryConfig &config : discoveryConfigs(id, QStringLiteral("1.0"), relay))
            QVERIFY2(emptied.contains(config.topic), config.topic.constData());
    QCOMPARE(rig->logLinesWith(QStringLiteral("MQTT: removed the Home Assistant discovery configurations."))
                 .size(),
             1);
    // A relay driven from now announces nothing either.
    rig->remote.setDrivenRelays({1, 2, 3});
    // Retained messages come in the order of the subscriptions: once the availability is in, the broker
    // has sent every configuration it still keeps, and it keeps none.
    MqttPeer after(broker.port());
    after.subscribe("homeassistant/#");
    after.subscribe((base + QStringLiteral("availability")).toUtf8());
    QTRY_COMPARE(after.messages().size(), 1);
    QCOMPARE(after.messages().constFirst().topic, (base + QStringLiteral("availability")).toUtf8());
    QCOMPARE(peer.messages().size(), 6 + entities);
}

// The relays driven change while connected: a relay driven from now is announced with its states, one
// no longer driven has its entities and its states removed from the broker, and stays so after a
// reconnection; the states of a relay that is not driven are not published.
void TestRemoteBroker::discoveryFollowsTheRelaysDriven() {
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    const QByteArray base = "programmateur/serre/";
    Rig rig(settingsFor(broker));
    rig.remote.setDrivenRelays({1, 2});
    rig.remote.setRelayState(true, 2);
    rig.remote.setMode(OverrideMode::Off, 2);
    rig.remote.clearNextSwitching(2);
    rig.remote.setRelayState(true, 3);
    rig.remote.start();
    QTRY_COMPARE(rig.remote.client().state(), MqttState::Connected);

    // What the broker keeps under filter. Retained messages come in the order of the subscriptions: once
    // the availability is in, the others kept are there.
    const auto kept = [&](const QByteArray &filter) {
        MqttPeer peer(broker.port());
        peer.subscribe(filter);
        peer.subscribe(base + "availability");
        QList<MqttPeer::Message> messages;
        if (QTest::qWaitFor([&] { return !peer.last(base + "availability").topic.isEmpty(); }, 5000))
            messages = peer.messages();
        messages.removeIf(
            [&](const MqttPeer::Message &message) { return message.topic == base + "availability"; });
        return messages;
    };
    const auto topicsOf = [](const QList<MqttPeer::Message> &messages) {
        QSet<QByteArray> topics;
        for (const MqttPeer::Message &message : messages)
            topics.insert(message.topic);
        return topics;
    };
    QList<MqttPeer::Message> relays = kept(base + "relay/#");
    QCOMPARE(topicsOf(relays),
             (QSet<QByteArray>{base + "relay/2/state", base + "relay/2/mode", base + "relay/2/next"}));
    QCOMPARE(kept("homeassistant/#").size(), 6);

    MqttPeer peer(broker.port());
    peer.subscribe("homeassistant/#");
    peer.subscribe(base + "relay/#");
    QTRY_COMPARE(peer.messages().size(), 9);
    const qsizetype before = peer.messages().size();
    rig.remote.setDrivenRelays({1, 3});
    rig.remote.setRelayState(false, 3);
    rig.remote.setRelayState(false, 2);
    // Relay 2's three configurations and three states emptied, relay 3's three configurations and state.
    QTRY_COMPARE(peer.messages().size(), before + 10);
    for (const MqttPeer::Message &message : peer.messages().mid(before)) {
        const bool second = message.topic.contains("relay/2/") || message.topic.contains("_2/config");
        const bool third = message.topic.contains("relay/3/") || message.topic.contains("_3/config");
        QVERIFY2(second != third, message.topic.constData());
        QCOMPARE(message.payload.isEmpty(), second);
    }
    QCOMPARE(peer.last(base + "relay/3/state").payload, QByteArray("OFF"));

    // What the broker keeps, also after the client connected again.
    for (int round = 0; round < 2; ++round) {
        relays = kept(base + "relay/#");
        QCOMPARE(topicsOf(relays), QSet<QByteArray>{base + "relay/3/state"});
        const QSet<QByteArray> configs = topicsOf(kept("homeassistant/#"));
        QCOMPARE(configs.size(), 6);
        for (const QByteArray &topic : configs)
            QVERIFY2(!topic.contains("_2/"), topic.constData());
        if (round == 0) {
            // A state of relay 2 that came back to the broker is removed at the next connection.
            MqttPeer stale(broker.port());
            stale.publish(base + "relay/2/state", "ON", true);
            QTRY_COMPARE(stale.delivered(), 1);
            rig.remote.client().stop();
            rig.remote.client().start();
            QTRY_COMPARE(rig.remote.client().state(), MqttState::Connected);
        }
    }
}

// Each driven relay obeys the commands of its own set topic; a command for a relay that is not driven
// is ignored with a line, and topics that no relay has are not listened to.
void TestRemoteBroker::commandsForEachRelay() {
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    MqttPeer peer(broker.port());
    QTRY_VERIFY(peer.connected());
    const QByteArray base = "programmateur/serre/";

    Rig rig(settingsFor(broker));
    rig.remote.setDrivenRelays({1, 2, 8});
    QSignalSpy requests(&rig.remote, &RemoteControl::modeRequested);
    rig.remote.start();
    QTRY_COMPARE(rig.remote.client().state(), MqttState::Connected);

    const struct {
        QByteArray topic;
        QByteArray payload;
        bool retain;
    } sent[] = {
        {base + "relay/2/set", "OFF_PERMANENT", false},
        {base + "set", "ON", false},
        {base + "relay/8/set", "AUTO", false},
        {base + "relay/3/set", "ON", false},
        {base + "relay/2/set", "on", false},
        {base + "relay/2/set", "OFF", true},
        {base + "relay/1/set", "ON", false},
        {base + "relay/9/set", "ON", false},
        {base + "relay/02/set", "ON", false},
        {base + "relay/2/set/x", "ON", false},
        {base + "relay/2/set", "ON", false},
    };
    for (const auto &each : sent)
        peer.publish(each.topic, each.payload, each.retain);
    QTRY_COMPARE(requests.size(), 4);
    const std::pair<OverrideMode, int> expected[] = {{OverrideMode::Off, 2},
                                                     {OverrideMode::OnUntilNext, 1},
                                                     {OverrideMode::Auto, 8},
                                                     {OverrideMode::OnUntilNext, 2}};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(requests[i][0].value<OverrideMode>(), expected[i].first);
        QCOMPARE(requests[i][1].toInt(), expected[i].second);
    }
    QCOMPARE(
        rig.logLinesWith(QStringLiteral("MQTT: ignored")),
        (QStringList{
            "MQTT: ignored a command on programmateur/serre/relay/3/set: \"ON\" (2 bytes); relay 3 is "
            "not driven.",
            "MQTT: ignored an unknown command on programmateur/serre/relay/2/set: \"on\" (2 bytes); the "
            "commands are ON, OFF, ON_PERMANENT, OFF_PERMANENT and AUTO.",
            "MQTT: ignored a retained command on programmateur/serre/relay/2/set: \"OFF\" (3 bytes); send "
            "commands without the retain flag."}));

    // Relay 2 no longer driven: its commands are ignored from now.
    rig.remote.setDrivenRelays({1, 8});
    requests.clear();
    peer.publish(base + "relay/2/set", "AUTO", false);
    peer.publish(base + "relay/8/set", "OFF", false);
    QTRY_COMPARE(requests.size(), 1);
    QCOMPARE(requests[0][1].toInt(), 8);
    QCOMPARE(rig.logLinesWith(QStringLiteral("relay 2 is not driven")).size(), 1);
}

QTEST_GUILESS_MAIN(TestRemoteBroker)
#include "test_remote_broker.moc"
