#include "remote/remote_control.h"
#include "remote/remote_messages.h"
#include "tests/mqtt_broker.h"
#include "tests/support/functions_apart.h"
#include "tests/support/tz_scope.h"
#include "time/local_zone.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
const TMqttTiming Fast{100, 400, 1000, 5};

TMqttSettings SettingsFor(const TMqttBroker &broker, const QString &id = QStringLiteral("serre")) {
    TMqttSettings settings;
    settings.Broker = {QStringLiteral("127.0.0.1"), broker.Port(), false};
    settings.Id = id;
    return settings;
}

// The remote control with its log lines kept.
struct TRig {
    explicit TRig(const TMqttSettings &settings, const TMqttTiming &timing = Fast)
        : Remote(settings, QStringLiteral("1.0"), Zone, timing) {
        QObject::connect(&Remote, &TRemoteControl::LogLine, &Remote,
                         [this](TLogPriority priority, const QString &line) {
                             Log.append(line);
                             Priorities.append(priority);
                         });
    }
    QStringList LogLinesWith(const QString &text) const { return Log.filter(text); }

    TLocalZone Zone;
    TRemoteControl Remote;
    QStringList Log;
    QList<TLogPriority> Priorities;
};

bool WriteFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
           file.setPermissions(permissions);
}

bool Run(const QString &program, const QStringList &arguments, const QString &directory) {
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
bool MakeAuthority(const QString &directory, const QString &name) {
    return Run(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + name},
               directory);
}

// A broker certificate (server.pem, server.key) for localhost and 127.0.0.1, from the authority ca.
bool MakeServerCertificate(const QString &directory) {
    return WriteFile(directory + QStringLiteral("/server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n",
                     QFile::ReadOwner | QFile::WriteOwner) &&
           Run(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("server.key"),
                QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=localhost")},
               directory) &&
           Run(QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
               directory);
}

QJsonObject JsonObjectOf(const QByteArray &payload) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    return error.error == QJsonParseError::NoError && document.isObject() ? document.object() : QJsonObject();
}

} // namespace

class TestRemoteBroker : public QObject {
    Q_OBJECT

private slots:
    void init() { SkipFunctionsRunApart(); }
    void statesAndEventsArrive();
    void commandsAndHostilePayloads();
    void lastWillOnKill();
    void brokerRestartGetsStatesAgain();
    void stalledBrokerNeverBlocks();
    void brokerStalledBeyondTheKeepAlive();
    void slowLookupNeverBlocks();
    void credentials();
    void tls();
    void homeAssistantDiscoveryAndForget();
};

void TestRemoteBroker::statesAndEventsArrive() {
    const TzScope zone("Europe/Paris");
    TMqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Output()));
    TMqttPeer peer(broker.Port());
    peer.Subscribe("programmateur/serre/#");
    QTRY_COMPARE(peer.Subscribed(), 1);

    TRig rig(SettingsFor(broker));
    QSignalSpy states(&rig.Remote.Client(), &TMqttClient::StateChanged);
    rig.Remote.Start();
    QTRY_COMPARE(rig.Remote.Client().State(), TMqttState::Connected);
    QCOMPARE(states.size(), 2);
    QCOMPARE(states[0][0].value<TMqttState>(), TMqttState::Connecting);
    QCOMPARE(states[1][0].value<TMqttState>(), TMqttState::Connected);
    QTRY_COMPARE(peer.Payloads("programmateur/serre/availability"), QList<QByteArray>{"online"});
    QCOMPARE(rig.LogLinesWith(QStringLiteral("MQTT: connected to 127.0.0.1:")).size(), 1);

    const qint64 next =
        QDateTime::fromString(QStringLiteral("2026-12-16T19:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
    rig.Remote.SetRelayState(true);
    rig.Remote.SetMode(TOverrideMode::OnUntilNext);
    rig.Remote.SetNextSwitching(next, false);
    rig.Remote.PublishEvent(QStringLiteral("12:03:44 manual ON"));
    rig.Remote.SetRelayState(false);
    rig.Remote.SetMode(TOverrideMode::Auto);
    rig.Remote.PublishEvent(QStringLiteral("20:00:00"));
    rig.Remote.ClearNextSwitching();

    QTRY_COMPARE(peer.Payloads("programmateur/serre/next").size(), 2);
    QCOMPARE(peer.Payloads("programmateur/serre/state"), (QList<QByteArray>{"ON", "OFF"}));
    QCOMPARE(peer.Payloads("programmateur/serre/mode"), (QList<QByteArray>{"on-until-next", "auto"}));
    QCOMPARE(peer.Payloads("programmateur/serre/event"),
             (QList<QByteArray>{"12:03:44 manual ON", "20:00:00"}));
    const QList<QByteArray> nexts = peer.Payloads("programmateur/serre/next");
    QCOMPARE(JsonObjectOf(nexts[0]).value(QStringLiteral("time")).toString(),
             QStringLiteral("2026-12-16T20:00:00+01:00"));
    QCOMPARE(JsonObjectOf(nexts[0]).value(QStringLiteral("command")).toString(), QStringLiteral("OFF"));
    QVERIFY(JsonObjectOf(nexts[1]).value(QStringLiteral("time")).isNull());

    // The states are retained, the events are not: a client that comes later gets the last state of each.
    TMqttPeer late(broker.Port());
    late.Subscribe("programmateur/serre/#");
    QTRY_COMPARE(late.Messages().size(), 4);
    for (const TMqttPeer::TMessage &message : late.Messages())
        QVERIFY2(message.Retained, message.Topic.constData());
    QCOMPARE(late.Last("programmateur/serre/state").Payload, QByteArray("OFF"));
    QCOMPARE(late.Last("programmateur/serre/mode").Payload, QByteArray("auto"));
    QCOMPARE(late.Last("programmateur/serre/next").Payload,
             NextSwitchingPayload(rig.Zone, std::nullopt, false));
    QCOMPARE(late.Last("programmateur/serre/availability").Payload, QByteArray("online"));

    // Stopping says "offline" itself: a clean goodbye gets no last will.
    rig.Remote.Stop();
    QCOMPARE(rig.Remote.Client().State(), TMqttState::Stopped);
    QTRY_COMPARE(peer.Last("programmateur/serre/availability").Payload, QByteArray("offline"));
    // Nothing is published while stopped, and nothing fails.
    rig.Remote.SetRelayState(true);
    rig.Remote.PublishEvent(QStringLiteral("lost"));
    QCOMPARE(rig.Remote.Client().Publish("programmateur/serre/x", "x", false), -1);
}

void TestRemoteBroker::commandsAndHostilePayloads() {
    TMqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Output()));
    TMqttPeer peer(broker.Port());
    QTRY_VERIFY(peer.Connected());
    const QByteArray set = "programmateur/serre/set";

    auto rig = std::make_unique<TRig>(SettingsFor(broker));
    QSignalSpy requests(&rig->Remote, &TRemoteControl::ModeRequested);
    rig->Remote.Start();
    QTRY_COMPARE(rig->Remote.Client().State(), TMqttState::Connected);

    const std::pair<QByteArray, TOverrideMode> accepted[] = {{"ON", TOverrideMode::OnUntilNext},
                                                             {"OFF", TOverrideMode::OffUntilNext},
                                                             {"ON_PERMANENT", TOverrideMode::On},
                                                             {"OFF_PERMANENT", TOverrideMode::Off},
                                                             {"AUTO", TOverrideMode::Auto}};
    for (const auto &[word, mode] : accepted)
        peer.Publish(set, word, false);
    QTRY_COMPARE(requests.size(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(requests[i][0].value<TOverrideMode>(), accepted[i].second);
    QCOMPARE(rig->LogLinesWith(QStringLiteral("MQTT: command ON received.")).size(), 1);

    const QByteArray hostile[] = {QByteArray(),
                                  "on",
                                  "On",
                                  " ON",
                                  "ON ",
                                  "ON\n",
                                  "AUTO\r\n",
                                  "\"ON\"",
                                  "ONN",
                                  "on-until-next",
                                  "{\"state\":\"ON\"}",
                                  QByteArray("ON\0", 3),
                                  QByteArray("\x00\xff\xfe\x80\x1b[2J", 8),
                                  QByteArray(1 << 20, 'A')};
    requests.clear();
    for (const QByteArray &payload : hostile)
        peer.Publish(set, payload, false);
    // A retained command is not obeyed, even while connected.
    peer.Publish(set, "ON", true);
    // The last command comes after all of them: once it is in, the others have been handled.
    peer.Publish(set, "AUTO", false);
    QTRY_COMPARE(requests.size(), 1);
    QCOMPARE(requests[0][0].value<TOverrideMode>(), TOverrideMode::Auto);
    const QStringList ignored =
        rig->LogLinesWith(QStringLiteral("MQTT: ignored an unknown command on ") + set);
    QCOMPARE(ignored.size(), static_cast<qsizetype>(std::size(hostile)));
    for (const QString &line : ignored) {
        QVERIFY2(line.size() < 300, qPrintable(line.left(300)));
        QVERIFY2(!line.contains(QChar(0)) && !line.contains(QChar(0x1b)) && !line.contains(u'\n'),
                 qPrintable(line));
    }
    QVERIFY(ignored.contains(QStringLiteral(
        "MQTT: ignored an unknown command on programmateur/serre/set: \"ON\\n\" (3 bytes); the commands "
        "are ON, OFF, ON_PERMANENT, OFF_PERMANENT and AUTO.")));
    QCOMPARE(rig->LogLinesWith(QStringLiteral("MQTT: ignored a retained command on ") + set).size(), 1);

    // The retained command is still on the broker: a program that starts again is not given it.
    rig.reset();
    rig = std::make_unique<TRig>(SettingsFor(broker));
    QSignalSpy again(&rig->Remote, &TRemoteControl::ModeRequested);
    rig->Remote.Start();
    QTRY_COMPARE(rig->Remote.Client().State(), TMqttState::Connected);
    peer.Publish(set, "OFF_PERMANENT", false);
    QTRY_COMPARE(again.size(), 1);
    QCOMPARE(again[0][0].value<TOverrideMode>(), TOverrideMode::Off);
    QCOMPARE(rig->LogLinesWith(QStringLiteral("ignored")), QStringList());
}

void TestRemoteBroker::lastWillOnKill() {
    TMqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Output()));
    TMqttPeer peer(broker.Port());
    const QByteArray availability = "programmateur/will/availability";
    peer.Subscribe(availability);
    QTRY_COMPARE(peer.Subscribed(), 1);

    QProcess helper;
    helper.start(QStringLiteral(WILL_HELPER), {QString::number(broker.Port()), QStringLiteral("will")});
    QVERIFY(helper.waitForStarted());
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += helper.readAllStandardOutput()).contains("connected"), 10000);
    QTRY_COMPARE(peer.Last(availability).Payload, QByteArray("online"));
    ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
    QVERIFY(helper.waitForFinished());
    QTRY_COMPARE(peer.Last(availability).Payload, QByteArray("offline"));

    TMqttPeer late(broker.Port());
    late.Subscribe(availability);
    QTRY_COMPARE(late.Messages().size(), 1);
    QCOMPARE(late.Last(availability).Payload, QByteArray("offline"));
    QVERIFY(late.Last(availability).Retained);
}

// The broker is away for 3 s (a real outage may last longer; the client's waits are shortened here to
// fit several attempts into that time). Without persistence it forgets its retained messages, so the
// states that arrive afterwards are the client's own republication.
void TestRemoteBroker::brokerRestartGetsStatesAgain() {
    TMqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Output()));
    TRig rig(SettingsFor(broker));
    rig.Remote.SetRelayState(true);
    rig.Remote.Start();
    QTRY_COMPARE(rig.Remote.Client().State(), TMqttState::Connected);
    rig.Remote.SetMode(TOverrideMode::On);

    QSignalSpy errors(&rig.Remote.Client(), &TMqttClient::ErrorOccurred);
    broker.Kill();
    QTRY_COMPARE(rig.Remote.Client().State(), TMqttState::Connecting);
    TLoopWatch watch;
    // The model goes on while the broker is away; the remote control keeps the last of each state.
    rig.Remote.SetRelayState(false);
    rig.Remote.SetMode(TOverrideMode::Off);
    rig.Remote.SetNextSwitching(1'800'000'000'000, true);
    rig.Remote.PublishEvent(QStringLiteral("lost while away"));
    QTest::qWait(3000);
    // Waits of 100, 200, then 400 ms: about nine failed attempts in 3 s, where waiting 100 ms each time
    // would make thirty.
    QVERIFY2(errors.size() >= 4 && errors.size() <= 15, qPrintable(QString::number(errors.size())));
    QVERIFY2(watch.LongestGapMs() < 500, qPrintable(QString::number(watch.LongestGapMs())));
    // The first loss and the first failed attempt are logged, not each repetition.
    QCOMPARE(rig.LogLinesWith(QStringLiteral("MQTT: lost the connection to 127.0.0.1:")).size(), 1);
    QCOMPARE(rig.LogLinesWith(QStringLiteral("MQTT: could not connect to 127.0.0.1:")).size(), 1);

    QVERIFY2(broker.Start(), qPrintable(broker.Output()));
    QTRY_COMPARE(rig.Remote.Client().State(), TMqttState::Connected);
    TMqttPeer peer(broker.Port());
    peer.Subscribe("programmateur/serre/#");
    QTRY_COMPARE(peer.Messages().size(), 4);
    QCOMPARE(peer.Last("programmateur/serre/state").Payload, QByteArray("OFF"));
    QCOMPARE(peer.Last("programmateur/serre/mode").Payload, QByteArray("off"));
    QCOMPARE(peer.Last("programmateur/serre/next").Payload,
             NextSwitchingPayload(rig.Zone, 1'800'000'000'000, true));
    QCOMPARE(peer.Last("programmateur/serre/availability").Payload, QByteArray("online"));
    QCOMPARE(rig.LogLinesWith(QStringLiteral("MQTT: connected to 127.0.0.1:")).size(), 2);
}

// A broker that stops answering (SIGSTOP) costs the caller nothing, while connected and while connecting.
void TestRemoteBroker::stalledBrokerNeverBlocks() {
    TMqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Output()));
    TMqttPeer peer(broker.Port());
    peer.Subscribe("programmateur/serre/#");
    QTRY_COMPARE(peer.Subscribed(), 1);
    TRig rig(SettingsFor(broker));
    rig.Remote.Start();
    QTRY_COMPARE(rig.Remote.Client().State(), TMqttState::Connected);

    TLoopWatch watch;
    broker.Pause();
    QElapsedTimer clock;
    qint64 longestCallNs = 0;
    const QString filler(1000, u'x');
    const int count = 2000;
    for (int i = 0; i < count; ++i) {
        clock.start();
        rig.Remote.PublishEvent(QString::number(i) + filler);
        if (i % 100 == 0)
            rig.Remote.SetRelayState(i % 200 == 0);
        longestCallNs = std::max(longestCallNs, clock.nsecsElapsed());
    }
    rig.Remote.SetRelayState(true);
    // A call that waited for the stalled broker would wait as long as the stall (the 2 MB published fill
    // the socket's buffers); the bound leaves room for a busy machine that holds this process a while.
    QVERIFY2(longestCallNs < 500'000'000, qPrintable(QString::number(longestCallNs)));
    QTest::qWait(1500);
    QVERIFY2(watch.LongestGapMs() < 500, qPrintable(QString::number(watch.LongestGapMs())));
    QVERIFY2(watch.Ticks() > 37, qPrintable(QString::number(watch.Ticks())));
    broker.Resume();
    // Shorter than the keep-alive, the stall left the connection standing: everything arrives.
    QTRY_VERIFY_WITH_TIMEOUT(
        peer.Last("programmateur/serre/event").Payload == QString::number(count - 1) + filler, 30000);
    QTRY_COMPARE(peer.Last("programmateur/serre/state").Payload, QByteArray("ON"));
    QCOMPARE(rig.Remote.Client().State(), TMqttState::Connected);

    // A broker that takes the connection but never answers it: each attempt gives up after its time.
    QSignalSpy errors(&rig.Remote.Client(), &TMqttClient::ErrorOccurred);
    broker.Kill();
    QVERIFY2(broker.Start(), qPrintable(broker.Output()));
    broker.Pause();
    TLoopWatch connecting;
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty() && errors.last()[0].toString().endsWith(
                                                      QStringLiteral("gave no answer within 1 s")),
                             5000);
    QVERIFY2(connecting.LongestGapMs() < 500, qPrintable(QString::number(connecting.LongestGapMs())));
    broker.Resume();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Remote.Client().State(), TMqttState::Connected, 5000);
    TMqttPeer late(broker.Port());
    late.Subscribe("programmateur/serre/state");
    QTRY_COMPARE(late.Last("programmateur/serre/state").Payload, QByteArray("ON"));

    // Saying goodbye to a broker that does not read costs nothing either.
    broker.Pause();
    clock.start();
    rig.Remote.Stop();
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.Remote.Client().State(), TMqttState::Stopped);
    broker.Resume();
}

// A broker stalled beyond the keep-alive: the connection is given up with a reason a person can read, and
// made again once the broker answers.
void TestRemoteBroker::brokerStalledBeyondTheKeepAlive() {
    TMqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Output()));
    TRig rig(SettingsFor(broker));
    rig.Remote.Start();
    QTRY_COMPARE(rig.Remote.Client().State(), TMqttState::Connected);

    QSignalSpy errors(&rig.Remote.Client(), &TMqttClient::ErrorOccurred);
    TLoopWatch watch;
    broker.Pause();
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 20000);
    QVERIFY2(errors.first()[0].toString().endsWith(
                 QStringLiteral(": no answer from the broker within the keep-alive time")),
             qPrintable(errors.first()[0].toString()));
    QVERIFY2(watch.LongestGapMs() < 500, qPrintable(QString::number(watch.LongestGapMs())));
    broker.Resume();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Remote.Client().State(), TMqttState::Connected, 10000);
}

// A name server that takes its time holds up neither the event loop nor Stop; a lookup that ends after
// its client gave up on it leaves no trace at the broker.
void TestRemoteBroker::slowLookupNeverBlocks() {
    TMqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Output()));
    TMqttPeer peer(broker.Port());
    const QByteArray availability = "programmateur/serre/availability";
    peer.Subscribe(availability);
    QTRY_COMPARE(peer.Subscribed(), 1);
    TMqttSettings settings = SettingsFor(broker);
    settings.Broker.Host = QStringLiteral("slow.test");

    auto stopped = std::make_unique<TRig>(settings);
    stopped->Remote.Start();
    QTest::qWait(100);
    stopped->Remote.Stop();
    QCOMPARE(stopped->Remote.Client().State(), TMqttState::Stopped);
    auto destroyed = std::make_unique<TRig>(settings);
    destroyed->Remote.Start();
    QTest::qWait(100);
    destroyed.reset();
    stopped.reset();
    // Both lookups end now, with nobody to hand their connection to.
    QTest::qWait(SlowLookupMs);

    TLoopWatch watch;
    TRig rig(settings);
    rig.Remote.Start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Remote.Client().State(), TMqttState::Connected, SlowLookupMs + 3000);
    QVERIFY2(watch.ElapsedMs() >= SlowLookupMs, qPrintable(QString::number(watch.ElapsedMs())));
    QVERIFY2(watch.LongestGapMs() < 500, qPrintable(QString::number(watch.LongestGapMs())));
    // Only this connection said anything: the abandoned ones never began a session, so the broker has
    // no last will of theirs to publish.
    QTRY_COMPARE(peer.Payloads(availability), QList<QByteArray>{"online"});
}

// Wrong credentials give a clear error at each attempt while the event loop keeps turning; the log says
// it once and never holds the password.
void TestRemoteBroker::credentials() {
    TMqttBroker broker("allow_anonymous false\npassword_file passwords\n");
    QVERIFY(WriteFile(broker.Path(QStringLiteral("passwords")), "relay:right-s3cret\n",
                      QFile::ReadOwner | QFile::WriteOwner));
    // mosquitto_passwd -U hashes the file in place: no password on a command line.
    QVERIFY(Run(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-U"), QStringLiteral("passwords")},
                broker.Path(QString())));
    QVERIFY2(broker.Start(), qPrintable(broker.Output()));

    TMqttSettings settings = SettingsFor(broker);
    settings.Credentials = TMqttCredentials{"relay", "wrong-s3cret", true};
    TRig wrong(settings);
    QSignalSpy errors(&wrong.Remote.Client(), &TMqttClient::ErrorOccurred);
    TLoopWatch watch;
    wrong.Remote.Start();
    QTRY_VERIFY(errors.size() >= 3);
    QCOMPARE(wrong.Remote.Client().State(), TMqttState::Connecting);
    static const QRegularExpression refused(
        QStringLiteral("refused the connection: (Not authorized|Bad user "
                       "name or password); check the user name and password$"));
    for (const QList<QVariant> &error : errors)
        QVERIFY2(error[0].toString().contains(refused), qPrintable(error[0].toString()));
    QCOMPARE(wrong.LogLinesWith(QStringLiteral("refused the connection")).size(), 1);
    // An error, not a warning: trying again will not help until a person changes the credentials.
    QCOMPARE(
        wrong.Priorities.at(wrong.Log.indexOf(wrong.LogLinesWith(QStringLiteral("refused")).constFirst())),
        TLogPriority::Error);
    QVERIFY2(watch.LongestGapMs() < 500, qPrintable(QString::number(watch.LongestGapMs())));
    QVERIFY2(watch.Ticks() * 10LL >= watch.ElapsedMs() / 4, qPrintable(QString::number(watch.Ticks())));

    settings.Credentials = TMqttCredentials{"relay", "right-s3cret", true};
    TRig right(settings);
    right.Remote.Start();
    QTRY_COMPARE(right.Remote.Client().State(), TMqttState::Connected);
    for (const QString &line : wrong.Log + right.Log)
        QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
}

void TestRemoteBroker::tls() {
    TMqttBroker broker("allow_anonymous true\ncafile ca.pem\ncertfile server.pem\nkeyfile server.key\n");
    const QString directory = broker.Path(QString());
    QVERIFY(MakeAuthority(directory, QStringLiteral("ca")));
    QVERIFY(MakeAuthority(directory, QStringLiteral("other")));
    QVERIFY(MakeServerCertificate(directory));
    QVERIFY2(broker.Start(), qPrintable(broker.Output()));

    // By name, so that the certificate is checked against it.
    TMqttSettings settings;
    settings.Broker = {QStringLiteral("localhost"), broker.Port(), true};
    settings.Id = QStringLiteral("serre");
    settings.CaFile = broker.Path(QStringLiteral("ca.pem"));
    TRig trusted(settings);
    trusted.Remote.Start();
    QTRY_COMPARE_WITH_TIMEOUT(trusted.Remote.Client().State(), TMqttState::Connected, 10000);

    // A certificate from another authority, or one the system does not know, is refused.
    for (const QString &ca : {broker.Path(QStringLiteral("other.pem")), QString()}) {
        settings.CaFile = ca;
        TRig refused(settings);
        QSignalSpy errors(&refused.Remote.Client(), &TMqttClient::ErrorOccurred);
        refused.Remote.Start();
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
        QVERIFY2(errors[0][0].toString().contains(QStringLiteral("certificate verify failed")),
                 qPrintable(errors[0][0].toString()));
        QCOMPARE(refused.Remote.Client().State(), TMqttState::Connecting);
    }
}

void TestRemoteBroker::homeAssistantDiscoveryAndForget() {
    TMqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Output()));
    TMqttPeer peer(broker.Port());
    peer.Subscribe("homeassistant/#");
    QTRY_COMPARE(peer.Subscribed(), 1);

    const QString id = QStringLiteral("Serre-1");
    const QString base = QStringLiteral("programmateur/Serre-1/");
    auto rig = std::make_unique<TRig>(SettingsFor(broker, id));
    rig->Remote.Start();
    QTRY_COMPARE(peer.Messages().size(), 3);

    QSet<QString> uniqueIds;
    QSet<QString> components;
    std::optional<QJsonValue> device;
    for (const TMqttPeer::TMessage &message : peer.Messages()) {
        const QString topic = QString::fromUtf8(message.Topic);
        static const QRegularExpression configTopic(
            QStringLiteral("^homeassistant/(switch|select|sensor)/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/config$"));
        const QRegularExpressionMatch match = configTopic.match(topic);
        QVERIFY2(match.hasMatch(), qPrintable(topic));
        const QString component = match.captured(1);
        components.insert(component);
        const QJsonObject config = JsonObjectOf(message.Payload);
        QVERIFY2(!config.isEmpty(), message.Payload.constData());
        // What every entity needs to appear in Home Assistant, on one device, available while online.
        QVERIFY(!config.value(QStringLiteral("name")).toString().isEmpty());
        uniqueIds.insert(config.value(QStringLiteral("unique_id")).toString());
        QVERIFY(!config.value(QStringLiteral("object_id")).toString().isEmpty());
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
        if (component == u"switch") {
            QCOMPARE(config.value(QStringLiteral("state_topic")).toString(), base + QStringLiteral("state"));
            QCOMPARE(config.value(QStringLiteral("command_topic")).toString(), base + QStringLiteral("set"));
            QCOMPARE(config.value(QStringLiteral("payload_on")).toString(), QStringLiteral("ON"));
            QCOMPARE(config.value(QStringLiteral("payload_off")).toString(), QStringLiteral("OFF"));
            QCOMPARE(config.value(QStringLiteral("state_on")).toString(), QStringLiteral("ON"));
            QCOMPARE(config.value(QStringLiteral("state_off")).toString(), QStringLiteral("OFF"));
        } else if (component == u"select") {
            QCOMPARE(config.value(QStringLiteral("state_topic")).toString(), base + QStringLiteral("mode"));
            QCOMPARE(config.value(QStringLiteral("command_topic")).toString(), base + QStringLiteral("set"));
            QCOMPARE(config.value(QStringLiteral("options")).toVariant().toStringList(),
                     (QStringList{"auto", "on-until-next", "off-until-next", "on", "off"}));
            QVERIFY(config.value(QStringLiteral("command_template"))
                        .toString()
                        .contains(QStringLiteral("[value]")));
        } else {
            QCOMPARE(config.value(QStringLiteral("state_topic")).toString(), base + QStringLiteral("next"));
            QCOMPARE(config.value(QStringLiteral("device_class")).toString(), QStringLiteral("timestamp"));
            QCOMPARE(config.value(QStringLiteral("value_template")).toString(),
                     QStringLiteral("{{ value_json.time }}"));
        }
    }
    QCOMPARE(components, (QSet<QString>{"switch", "select", "sensor"}));
    QCOMPARE(uniqueIds.size(), 3);
    QVERIFY(!uniqueIds.contains(QString()));
    for (const TMqttPeer::TMessage &message : peer.Messages())
        QVERIFY(!message.Retained);

    // Retained for Home Assistant when it starts later.
    TMqttPeer late(broker.Port());
    late.Subscribe("homeassistant/#");
    QTRY_COMPARE(late.Messages().size(), 3);
    for (const TMqttPeer::TMessage &message : late.Messages())
        QVERIFY(message.Retained);

    // Forgetting empties each of them, and publishes none again.
    rig.reset();
    TMqttSettings settings = SettingsFor(broker, id);
    settings.ForgetDiscovery = true;
    rig = std::make_unique<TRig>(settings);
    QSignalSpy removed(&rig->Remote, &TRemoteControl::DiscoveryRemoved);
    rig->Remote.Start();
    QTRY_COMPARE(removed.size(), 1);
    QCOMPARE(peer.Messages().size(), 6);
    for (const TMqttPeer::TMessage &message : peer.Messages().mid(3)) {
        QVERIFY2(message.Payload.isEmpty(), message.Topic.constData());
        QVERIFY(peer.Payloads(message.Topic).size() == 2);
    }
    QCOMPARE(rig->LogLinesWith(QStringLiteral("MQTT: removed the Home Assistant discovery configurations."))
                 .size(),
             1);
    // Retained messages come in the order of the subscriptions: once the availability is in, the broker
    // has sent every configuration it still keeps, and it keeps none.
    TMqttPeer after(broker.Port());
    after.Subscribe("homeassistant/#");
    after.Subscribe((base + QStringLiteral("availability")).toUtf8());
    QTRY_COMPARE(after.Messages().size(), 1);
    QCOMPARE(after.Messages().constFirst().Topic, (base + QStringLiteral("availability")).toUtf8());
}

QTEST_GUILESS_MAIN(TestRemoteBroker)
#include "test_remote_broker.moc"
