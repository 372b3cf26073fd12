#include "remote/mqtt_options.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace programmateur;

namespace {

// A file with the given bytes and permission bits in dir.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes, mode_t mode) {
    QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        return {};
    return path;
}

} // namespace

class TestMqttOptions : public QObject {
    Q_OBJECT

private slots:
    void url_data();
    void url();
    void urlWithCredentialsIsRefusedWithoutRepeatingThem();
    void id_data();
    void id();
    void defaultId_data();
    void defaultId();
    void credentials_data();
    void credentials();
    void credentialsFileKinds();
    void optionsTogether();
};

void TestMqttOptions::url_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    // Empty when the URL is accepted; otherwise a part of the error sentence.
    QTest::addColumn<QString>("error");

    QTest::newRow("plain") << "mqtt://broker"
                           << "broker" << 1883 << false << "";
    QTest::newRow("tls") << "mqtts://broker"
                         << "broker" << 8883 << true << "";
    QTest::newRow("port") << "mqtt://broker.lan:1884"
                          << "broker.lan" << 1884 << false << "";
    QTest::newRow("tls port") << "mqtts://broker:443"
                              << "broker" << 443 << true << "";
    QTest::newRow("scheme in capitals") << "MQTT://Broker:1"
                                        << "Broker" << 1 << false << "";
    QTest::newRow("trailing slash") << "mqtt://broker/"
                                    << "broker" << 1883 << false << "";
    QTest::newRow("highest port") << "mqtt://192.168.1.2:65535"
                                  << "192.168.1.2" << 65535 << false << "";
    QTest::newRow("ipv6") << "mqtt://[::1]:1884"
                          << "::1" << 1884 << false << "";
    QTest::newRow("ipv6 default port") << "mqtts://[fe80::1]"
                                       << "fe80::1" << 8883 << true << "";
    QTest::newRow("underscore") << "mqtt://my_broker"
                                << "my_broker" << 1883 << false << "";

    QTest::newRow("empty") << ""
                           << "" << 0 << false << "must begin with mqtt:// or mqtts://";
    QTest::newRow("no scheme") << "broker:1883"
                               << "" << 0 << false << "must begin with mqtt:// or mqtts://";
    QTest::newRow("other scheme") << "tcp://broker"
                                  << "" << 0 << false << "must begin with mqtt:// or mqtts://";
    QTest::newRow("websocket") << "ws://broker"
                               << "" << 0 << false << "must begin with mqtt:// or mqtts://";
    QTest::newRow("no host") << "mqtt://"
                             << "" << 0 << false << "no host name";
    QTest::newRow("port without host") << "mqtt://:1883"
                                       << "" << 0 << false << "no host name";
    QTest::newRow("port 0") << "mqtt://broker:0"
                            << "" << 0 << false << "from 1 to 65535";
    QTest::newRow("port too high") << "mqtt://broker:65536"
                                   << "" << 0 << false << "from 1 to 65535";
    QTest::newRow("empty port") << "mqtt://broker:"
                                << "" << 0 << false << "from 1 to 65535";
    QTest::newRow("port with letters") << "mqtt://broker:18a3"
                                       << "" << 0 << false << "from 1 to 65535";
    QTest::newRow("signed port") << "mqtt://broker:+1883"
                                 << "" << 0 << false << "from 1 to 65535";
    QTest::newRow("long port") << "mqtt://broker:000001883"
                               << "" << 0 << false << "from 1 to 65535";
    QTest::newRow("path") << "mqtt://broker/topic"
                          << "" << 0 << false << "without a path";
    QTest::newRow("query") << "mqtt://broker?x=1"
                           << "" << 0 << false << "without a path";
    QTest::newRow("ipv6 without brackets") << "mqtt://::1"
                                           << "" << 0 << false << "in brackets";
    QTest::newRow("unclosed bracket") << "mqtt://[::1"
                                      << "" << 0 << false << "no closing bracket";
    QTest::newRow("name in brackets") << "mqtt://[broker]"
                                      << "" << 0 << false << "only an IPv6 address";
    QTest::newRow("junk after brackets") << "mqtt://[::1]x"
                                         << "" << 0 << false << "only a port";
    QTest::newRow("space") << "mqtt://bro ker"
                           << "" << 0 << false << "only letters, digits";
    QTest::newRow("not ascii") << "mqtt://brøker"
                               << "" << 0 << false << "only letters, digits";
    QTest::newRow("host too long") << "mqtt://" + QString(254, u'a') << "" << 0 << false << "longer than 253";
}

void TestMqttOptions::url() {
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, tls);
    QFETCH(QString, error);
    QString problem;
    const std::optional<MqttUrl> url = parseMqttUrl(text, problem);
    if (error.isEmpty()) {
        QVERIFY2(url, qPrintable(problem));
        QCOMPARE(url->host, host);
        QCOMPARE(url->port, port);
        QCOMPARE(url->tls, tls);
    } else {
        QVERIFY(!url);
        QVERIFY2(problem.startsWith(QStringLiteral("--mqtt ")), qPrintable(problem));
        QVERIFY2(problem.contains(error), qPrintable(problem));
    }
}

void TestMqttOptions::urlWithCredentialsIsRefusedWithoutRepeatingThem() {
    for (const QString &text :
         {QStringLiteral("mqtt://user:s3cret@broker"), QStringLiteral("mqtts://s3cret@broker:8883")}) {
        QString problem;
        QVERIFY(!parseMqttUrl(text, problem));
        QVERIFY2(problem.contains(QStringLiteral("--mqtt-credentials")), qPrintable(problem));
        QVERIFY2(!problem.contains(QStringLiteral("s3cret")), qPrintable(problem));
    }
}

void TestMqttOptions::id_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("error");
    QTest::newRow("letters digits - _") << "Serre-2_nord"
                                        << "";
    QTest::newRow("one character") << "a"
                                   << "";
    QTest::newRow("longest") << QString(64, u'x') << "";
    QTest::newRow("empty") << ""
                           << "empty";
    QTest::newRow("too long") << QString(65, u'x') << "longer than 64";
    QTest::newRow("space") << "serre nord"
                           << "only ASCII letters, digits";
    QTest::newRow("topic level") << "serre/nord"
                                 << "only ASCII letters, digits";
    QTest::newRow("wildcard +") << "serre+"
                                << "only ASCII letters, digits";
    QTest::newRow("wildcard #") << "serre#"
                                << "only ASCII letters, digits";
    QTest::newRow("dot") << "serre.nord"
                         << "only ASCII letters, digits";
    QTest::newRow("not ascii") << "serré"
                               << "only ASCII letters, digits";
    QTest::newRow("nul") << QString(QChar(0)) << "only ASCII letters, digits";
}

void TestMqttOptions::id() {
    QFETCH(QString, id);
    QFETCH(QString, error);
    const QString problem = mqttIdProblem(id);
    if (error.isEmpty()) {
        QCOMPARE(problem, QString());
    } else {
        QVERIFY2(problem.startsWith(QStringLiteral("--mqtt-id")), qPrintable(problem));
        QVERIFY2(problem.contains(error), qPrintable(problem));
    }
}

void TestMqttOptions::defaultId_data() {
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("id");
    QTest::newRow("plain") << "serre"
                           << "serre";
    QTest::newRow("domain") << "pi.example.org"
                            << "pi-example-org";
    QTest::newRow("spaces") << "Serre  Nord"
                            << "Serre-Nord";
    QTest::newRow("not ascii") << "Tomates-été"
                               << "Tomates-t";
    QTest::newRow("only others") << "..."
                                 << "programmateur";
    QTest::newRow("empty") << ""
                           << "programmateur";
    QTest::newRow("long") << QString(100, u'h') << QString(64, u'h');
    QTest::newRow("cut at a replaced character") << QString(63, u'h') + ".local" << QString(63, u'h');
}

void TestMqttOptions::defaultId() {
    QFETCH(QString, hostName);
    QFETCH(QString, id);
    QCOMPARE(defaultMqttId(hostName), id);
    QCOMPARE(mqttIdProblem(defaultMqttId(hostName)), QString());
}

void TestMqttOptions::credentials_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("hasPassword");
    QTest::addColumn<QString>("error");
    QTest::newRow("two lines") << QByteArray("relay\ns3cret\n") << QByteArray("relay") << QByteArray("s3cret")
                               << true << "";
    QTest::newRow("no final line end")
        << QByteArray("relay\ns3cret") << QByteArray("relay") << QByteArray("s3cret") << true << "";
    QTest::newRow("windows line ends")
        << QByteArray("relay\r\ns3cret\r\n") << QByteArray("relay") << QByteArray("s3cret") << true << "";
    QTest::newRow("spaces kept") << QByteArray("relay\n s3cret \n") << QByteArray("relay")
                                 << QByteArray(" s3cret ") << true << "";
    QTest::newRow("utf-8 user") << QByteArray("relais-été\ns3cret\n") << QByteArray("relais-été")
                                << QByteArray("s3cret") << true << "";
    QTest::newRow("user only") << QByteArray("relay\n") << QByteArray("relay") << QByteArray() << false << "";
    QTest::newRow("user and empty lines")
        << QByteArray("relay\n\n\n") << QByteArray("relay") << QByteArray() << false << "";
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << false << "user name, is empty";
    QTest::newRow("no user") << QByteArray("\ns3cret\n") << QByteArray() << QByteArray() << false
                             << "user name, is empty";
    QTest::newRow("three lines") << QByteArray("relay\ns3cret\nmore\n") << QByteArray() << QByteArray()
                                 << false << "more than two lines";
    QTest::newRow("nul byte") << QByteArray("relay\ns3c\0ret\n", 14) << QByteArray() << QByteArray() << false
                              << "NUL byte";
    QTest::newRow("user not utf-8") << QByteArray("rel\xff\ns3cret\n") << QByteArray() << QByteArray()
                                    << false << "not UTF-8";
    QTest::newRow("too large") << QByteArray("relay\n") + QByteArray(5000, 's') << QByteArray()
                               << QByteArray() << false << "too large";
}

void TestMqttOptions::credentials() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, hasPassword);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("credentials"), bytes, 0600);
    QVERIFY(!path.isEmpty());
    QString problem;
    const std::optional<MqttCredentials> credentials = readMqttCredentials(path, problem);
    if (error.isEmpty()) {
        QVERIFY2(credentials, qPrintable(problem));
        QCOMPARE(credentials->user, user);
        QCOMPARE(credentials->password, password);
        QCOMPARE(credentials->hasPassword, hasPassword);
    } else {
        QVERIFY(!credentials);
        QVERIFY2(problem.startsWith(QStringLiteral("--mqtt-credentials \"") + path + u'"'),
                 qPrintable(problem));
        QVERIFY2(problem.contains(error), qPrintable(problem));
        QVERIFY2(!problem.contains(QStringLiteral("s3c")), qPrintable(problem));
    }
}

// Only a regular file that nobody but its owner may read or change is read; a named pipe is refused at
// once instead of being waited on.
void TestMqttOptions::credentialsFileKinds() {
    QTemporaryDir dir;
    const QByteArray good("relay\ns3cret\n");
    struct Case {
        const char *name;
        QString path;
        const char *error;
    };
    const QString privateFile = writeFile(dir, QStringLiteral("private"), good, 0600);
    QVERIFY(::symlink(QFile::encodeName(privateFile).constData(),
                      QFile::encodeName(dir.filePath(QStringLiteral("link"))).constData()) == 0);
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600) == 0);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("directory")));
    const Case cases[] = {
        {"owner read and write", privateFile, nullptr},
        {"owner read only", writeFile(dir, QStringLiteral("r"), good, 0400), nullptr},
        {"link to a private file", dir.filePath(QStringLiteral("link")), nullptr},
        {"group may read", writeFile(dir, QStringLiteral("g"), good, 0640), "mode 0640"},
        {"others may read", writeFile(dir, QStringLiteral("o"), good, 0604), "mode 0604"},
        {"group may write", writeFile(dir, QStringLiteral("gw"), good, 0620), "mode 0620"},
        {"others may run", writeFile(dir, QStringLiteral("ox"), good, 0601), "mode 0601"},
        {"everybody", writeFile(dir, QStringLiteral("a"), good, 0666), "chmod 600"},
        {"missing", dir.filePath(QStringLiteral("missing")), "No such file"},
        {"directory", dir.filePath(QStringLiteral("directory")), "not a regular file"},
        {"named pipe", dir.filePath(QStringLiteral("pipe")), "not a regular file"},
    };
    for (const Case &each : cases) {
        QString problem;
        const std::optional<MqttCredentials> credentials = readMqttCredentials(each.path, problem);
        if (!each.error) {
            QVERIFY2(credentials, qPrintable(each.name + QStringLiteral(": ") + problem));
            QCOMPARE(credentials->password, QByteArray("s3cret"));
        } else {
            QVERIFY2(!credentials, each.name);
            QVERIFY2(problem.contains(QLatin1String(each.error)),
                     qPrintable(each.name + QStringLiteral(": ") + problem));
            QVERIFY2(!problem.contains(QStringLiteral("s3cret")), each.name);
        }
    }
}

void TestMqttOptions::optionsTogether() {
    QTemporaryDir dir;
    const QString credentials = writeFile(dir, QStringLiteral("credentials"), "relay\ns3cret\n", 0600);
    const QString openCredentials = writeFile(dir, QStringLiteral("open"), "relay\ns3cret\n", 0644);
    const QString ca = writeFile(dir, QStringLiteral("ca.pem"),
                                 "-----BEGIN CERTIFICATE-----\nMIIBdTCCARugAwIBAgIU\nQ2VydA==\n"
                                 "-----END CERTIFICATE-----\n",
                                 0644);

    // Nothing asked: no remote control, no error.
    MqttCheck check = checkMqttOptions({}, QStringLiteral("serre"));
    QVERIFY(!check.settings);
    QCOMPARE(check.error, QString());

    // Everything sound.
    MqttOptions options;
    options.url = QStringLiteral("mqtts://broker:8884");
    options.credentialsFile = credentials;
    options.caFile = ca;
    options.forget = true;
    check = checkMqttOptions(options, QStringLiteral("pi.local"));
    QVERIFY2(check.settings, qPrintable(check.error));
    QCOMPARE(check.settings->broker, (MqttUrl{QStringLiteral("broker"), 8884, true}));
    QCOMPARE(check.settings->id, QStringLiteral("pi-local"));
    QCOMPARE(check.settings->credentials->user, QByteArray("relay"));
    QCOMPARE(check.settings->caFile, ca);
    QVERIFY(check.settings->forgetDiscovery);
    options.id = QStringLiteral("serre_1");
    QCOMPARE(checkMqttOptions(options, QStringLiteral("pi.local")).settings->id, QStringLiteral("serre_1"));

    // Each fault, with the sentence that names it.
    const auto errorOf = [](const MqttOptions &given) {
        const MqttCheck result = checkMqttOptions(given, QStringLiteral("serre"));
        return result.settings ? QStringLiteral("accepted") : result.error;
    };
    MqttOptions alone;
    alone.id = QStringLiteral("serre");
    QCOMPARE(errorOf(alone), QStringLiteral("--mqtt-id needs --mqtt URL."));
    alone = {};
    alone.forget = true;
    QCOMPARE(errorOf(alone), QStringLiteral("--mqtt-forget needs --mqtt URL."));
    alone = {};
    alone.credentialsFile = credentials;
    QCOMPARE(errorOf(alone), QStringLiteral("--mqtt-credentials needs --mqtt URL."));

    MqttOptions plainWithCa;
    plainWithCa.url = QStringLiteral("mqtt://broker");
    plainWithCa.caFile = ca;
    QCOMPARE(errorOf(plainWithCa), QStringLiteral("--mqtt-ca needs an mqtts:// URL."));

    MqttOptions missingCa;
    missingCa.url = QStringLiteral("mqtts://broker");
    missingCa.caFile = dir.filePath(QStringLiteral("missing.pem"));
    QVERIFY(errorOf(missingCa).startsWith(QStringLiteral("--mqtt-ca")));
    // A file that is not certificates in PEM would fail at every connection: refused at the start.
    const struct {
        const char *name;
        QByteArray bytes;
    } notPem[] = {
        {"empty", ""},
        {"DER", QByteArray("\x30\x82\x01\x75\x30\x82\x01\x1b\xa0\x03", 10)},
        {"a key", "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMG\n-----END PRIVATE KEY-----\n"},
        {"no end", "-----BEGIN CERTIFICATE-----\nMIIBdTCCARugAwIBAgIU\n"},
        {"not base64", "-----BEGIN CERTIFICATE-----\nnot a certificate!\n-----END CERTIFICATE-----\n"},
        {"nothing inside", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"},
    };
    for (const auto &each : notPem) {
        missingCa.caFile = writeFile(dir, QStringLiteral("bad.pem"), each.bytes, 0644);
        QCOMPARE(errorOf(missingCa), QStringLiteral("--mqtt-ca \"%1\": no certificate in PEM form "
                                                    "(\"-----BEGIN CERTIFICATE-----\").")
                                         .arg(*missingCa.caFile));
    }
    // Text around the certificates, as in a bundle with comments, and CR LF lines are fine.
    missingCa.caFile = writeFile(dir, QStringLiteral("bundle.pem"),
                                 "# the broker's authority\r\n-----BEGIN CERTIFICATE-----\r\nMIIBdTCC\r\n"
                                 "-----END CERTIFICATE-----\r\n",
                                 0644);
    QCOMPARE(errorOf(missingCa), QStringLiteral("accepted"));

    MqttOptions badId;
    badId.url = QStringLiteral("mqtt://broker");
    badId.id = QStringLiteral("a/b");
    QVERIFY(errorOf(badId).startsWith(QStringLiteral("--mqtt-id")));

    MqttOptions badUrl;
    badUrl.url = QStringLiteral("http://broker");
    QVERIFY(errorOf(badUrl).startsWith(QStringLiteral("--mqtt ")));

    MqttOptions readable;
    readable.url = QStringLiteral("mqtt://broker");
    readable.credentialsFile = openCredentials;
    QVERIFY(errorOf(readable).contains(QStringLiteral("chmod 600")));
}

QTEST_GUILESS_MAIN(TestMqttOptions)
#include "test_mqtt_options.moc"
