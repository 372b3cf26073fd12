/*
 * Checks the texts and JSON that the remote control exchanges over MQTT, without a broker or a
 * program running. Mode texts and command words are tried in both accepted and near-miss forms,
 * then payloads as shown in messages, local times, the next switching, topics and the Home
 * Assistant discovery. The tests share no state: each calls free functions and compares their
 * results, and those that depend on a time zone set it for their own duration. Several tests tie
 * two functions together, so that a text made by one is proved to be understood by another.
 */
#include "control/override_mode.h"
#include "remote/remote_messages.h"
#include "schedule/schedule_file.h"
#include "tests/support/tz_scope.h"
#include "time/local_zone.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace programmateur;

// Test data columns hold their values through Qt's meta-type system, which learns of this type
// here. The macro has to stand at global scope, ahead of the first addColumn or QFETCH that names
// the type.
Q_DECLARE_METATYPE(std::optional<OverrideMode>)

class TestRemoteMessages : public QObject {
    Q_OBJECT

private slots:
    void modeTexts();
    // Qt Test runs a slot whose name ends in _data ahead of the test it is named for, then runs
    // that test once for each row. Renaming one of the pair without the other breaks the link.
    void commands_data();
    void commands();
    void escapedPayload_data();
    void escapedPayload();
    void localIsoTime_data();
    void localIsoTime();
    void nextSwitchingPayload();
    void modeSelectSendsTheCommandOfEachMode();
    void relayTopics();
    void firstRelayEntitiesAsBefore();
    void eachRelayHasEntitiesOfItsOwn();
};

// Each mode is turned into its text and back, so the two functions cannot drift apart. The texts
// are spelled out here because they are published on the mode topic and offered as options in the
// select.
void TestRemoteMessages::modeTexts() {
    const std::pair<OverrideMode, const char *> expected[] = {{OverrideMode::Auto, "auto"},
                                                              {OverrideMode::OnUntilNext, "on-until-next"},
                                                              {OverrideMode::OffUntilNext, "off-until-next"},
                                                              {OverrideMode::On, "on"},
                                                              {OverrideMode::Off, "off"}};
    for (const auto &[mode, text] : expected) {
        QCOMPARE(overrideModeText(mode), std::string_view(text));
        // The expected side is an optional too, so a text that is not recognised, giving an empty
        // optional, fails the comparison instead of being dereferenced.
        QCOMPARE(overrideModeFromText(text), std::optional(mode));
    }
    // Matching is exact: other capitals, a space at either end, an underscore for a hyphen, one
    // letter too many ("onn") or too few ("of") all give no mode.
    for (const char *text : {"", "AUTO", "Auto", "on ", " on", "on-until-Next", "on_until_next", "onn", "of"})
        QVERIFY2(!overrideModeFromText(text), text);
}

// The first five rows are the whole vocabulary of commands. Every row after them must give no
// mode, since a payload that is merely close to a command must not switch a relay.
void TestRemoteMessages::commands_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<std::optional<OverrideMode>>("mode");
    // The plain words are the temporary ones: ON lasts until the next switching, and only
    // ON_PERMANENT gives OverrideMode::On.
    QTest::newRow("ON") << QByteArray("ON") << std::optional(OverrideMode::OnUntilNext);
    QTest::newRow("OFF") << QByteArray("OFF") << std::optional(OverrideMode::OffUntilNext);
    QTest::newRow("ON_PERMANENT") << QByteArray("ON_PERMANENT") << std::optional(OverrideMode::On);
    QTest::newRow("OFF_PERMANENT") << QByteArray("OFF_PERMANENT") << std::optional(OverrideMode::Off);
    QTest::newRow("AUTO") << QByteArray("AUTO") << std::optional(OverrideMode::Auto);
    // Row values must have exactly the column's type, so an empty optional is named here; a bare
    // std::nullopt would be of another type.
    const std::optional<OverrideMode> none;
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("small letters") << QByteArray("on") << none;
    QTest::newRow("mixed case") << QByteArray("Auto") << none;
    QTest::newRow("space before") << QByteArray(" ON") << none;
    QTest::newRow("space after") << QByteArray("OFF ") << none;
    QTest::newRow("line end") << QByteArray("ON\n") << none;
    QTest::newRow("windows line end") << QByteArray("AUTO\r\n") << none;
    QTest::newRow("quoted") << QByteArray("\"ON\"") << none;
    // The length is given because a QByteArray built from the pointer alone would end at the NUL
    // and hold just "ON", which is a valid command.
    QTest::newRow("nul after") << QByteArray("ON\0", 3) << none;
    QTest::newRow("longer word") << QByteArray("ONN") << none;
    QTest::newRow("prefix") << QByteArray("ON_PERM") << none;
    // The texts of the mode topic are not commands: on-until-next is asked for with ON.
    QTest::newRow("mode text") << QByteArray("on-until-next") << none;
    QTest::newRow("json") << QByteArray("{\"state\":\"ON\"}") << none;
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x80", 4) << none;
    QTest::newRow("megabyte") << QByteArray(1 << 20, 'A') << none;
}

void TestRemoteMessages::commands() {
    QFETCH(QByteArray, payload);
    QFETCH(std::optional<OverrideMode>, mode);
    QCOMPARE(modeOfCommand(payload), mode);
}

// The expected texts are raw strings, so a backslash in them is a real character of the output.
// The number in brackets counts the bytes of the payload, not the characters shown: "ON\r\n\t" is
// 5 bytes though its escaped form is longer.
void TestRemoteMessages::escapedPayload_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("text");
    QTest::newRow("word") << QByteArray("on") << R"("on" (2 bytes))";
    QTest::newRow("empty") << QByteArray() << R"("" (0 bytes))";
    QTest::newRow("line ends and tab") << QByteArray("ON\r\n\t") << R"("ON\r\n\t" (5 bytes))";
    QTest::newRow("quote and backslash") << QByteArray("a\"b\\") << R"("a\"b\\" (4 bytes))";
    QTest::newRow("binary") << QByteArray("\x00\x1b\x7f\xff", 4) << R"("\x00\x1b\x7f\xff" (4 bytes))";
    // Bytes are escaped one by one without decoding UTF-8, so the single letter é becomes two
    // escapes and counts as 2 bytes.
    QTest::newRow("utf-8") << QByteArray("é") << R"("\xc3\xa9" (2 bytes))";
    // 64 bytes is the longest payload shown whole. The last row goes beyond it: its first 64 bytes
    // are shown, the dots follow the closing quote, and the size is still that of the full
    // payload, 1 << 20 = 1048576.
    QTest::newRow("longest shown whole")
        << QByteArray(64, 'A') << u'"' + QString(64, u'A') + R"(" (64 bytes))";
    QTest::newRow("cut") << QByteArray(1 << 20, 'A') << u'"' + QString(64, u'A') + R"("... (1048576 bytes))";
}

void TestRemoteMessages::escapedPayload() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, text);
    // The namespace is needed because, inside the class, the plain name finds this test slot and
    // not the function under test. The same holds for localIsoTime and nextSwitchingPayload below.
    QCOMPARE(programmateur::escapedPayload(payload), text);
}

void TestRemoteMessages::localIsoTime_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("utc");
    QTest::addColumn<QString>("local");
    QTest::newRow("Paris winter") << QByteArray("Europe/Paris") << "2026-12-16T19:00:00Z"
                                  << "2026-12-16T20:00:00+01:00";
    QTest::newRow("Paris summer") << QByteArray("Europe/Paris") << "2026-07-01T12:00:00Z"
                                  << "2026-07-01T14:00:00+02:00";
    // This row and the next are one second apart, on either side of the change to summer time at
    // 01:00 UTC. Local time goes from 01:59:59 to 03:00:00 and the offset from +01:00 to +02:00.
    QTest::newRow("Paris before the change") << QByteArray("Europe/Paris") << "2026-03-29T00:59:59Z"
                                             << "2026-03-29T01:59:59+01:00";
    QTest::newRow("Paris after the change") << QByteArray("Europe/Paris") << "2026-03-29T01:00:00Z"
                                            << "2026-03-29T03:00:00+02:00";
    // A zero offset is written as +00:00, not as Z.
    QTest::newRow("UTC") << QByteArray("UTC") << "2026-01-01T00:00:00Z"
                         << "2026-01-01T00:00:00+00:00";
    // The offset has minutes and a minus sign: 12:00 less 3 h 30 min is 08:30.
    QTest::newRow("half hour west") << QByteArray("America/St_Johns") << "2026-01-15T12:00:00Z"
                                    << "2026-01-15T08:30:00-03:30";
    // 20:00 plus 5 h 30 min passes midnight, and here the day, month and year all change with it.
    QTest::newRow("half hour east, next day") << QByteArray("Asia/Kolkata") << "2026-12-31T20:00:00Z"
                                              << "2027-01-01T01:30:00+05:30";
    // This instant is -1000 ms. With the 999 ms that the test adds it is -1 ms, which must still
    // belong to 23:59:59; a division rounding towards zero would give 00:00:00 of 1970 instead.
    QTest::newRow("before 1970") << QByteArray("UTC") << "1969-12-31T23:59:59Z"
                                 << "1969-12-31T23:59:59+00:00";
}

void TestRemoteMessages::localIsoTime() {
    QFETCH(QByteArray, zone);
    QFETCH(QString, utc);
    QFETCH(QString, local);
    // The zone is set before the LocalZone is made, and locals are destroyed in reverse order, so
    // the LocalZone is also gone before the scope ends.
    const TzScope scope(zone.constData());
    const qint64 ms = QDateTime::fromString(utc, Qt::ISODate).toMSecsSinceEpoch();
    // Zero is taken as a sign that the row's UTC text did not parse, so no row may use the epoch
    // itself, 1970-01-01T00:00:00Z.
    QVERIFY(ms != 0);
    const LocalZone localZone;
    QCOMPARE(programmateur::localIsoTime(localZone, ms), local);
    // The fraction of the second is dropped, before 1970 as after.
    QCOMPARE(programmateur::localIsoTime(localZone, ms + 999), local);
}

void TestRemoteMessages::nextSwitchingPayload() {
    const TzScope scope("Europe/Paris");
    const LocalZone zone;
    const qint64 ms =
        QDateTime::fromString(QStringLiteral("2026-12-16T19:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
    QJsonParseError error;
    QJsonObject next =
        QJsonDocument::fromJson(programmateur::nextSwitchingPayload(zone, ms, false), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // Exactly the two keys, time and command, and nothing else.
    QCOMPARE(next.size(), 2);
    QCOMPARE(next.value(QStringLiteral("time")).toString(), QStringLiteral("2026-12-16T20:00:00+01:00"));
    QCOMPARE(next.value(QStringLiteral("command")).toString(), QStringLiteral("OFF"));
    next = QJsonDocument::fromJson(programmateur::nextSwitchingPayload(zone, ms, true)).object();
    QCOMPARE(next.value(QStringLiteral("command")).toString(), QStringLiteral("ON"));
    // Without a next switching the flag means nothing: true is passed, yet the command must be
    // null and not "ON".
    next = QJsonDocument::fromJson(programmateur::nextSwitchingPayload(zone, std::nullopt, true), &error)
               .object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(next.size(), 2);
    // A missing key would give an undefined value, for which isNull() is false, so this proves
    // that the key is there and holds a JSON null.
    QVERIFY(next.value(QStringLiteral("time")).isNull());
    QVERIFY(next.value(QStringLiteral("command")).isNull());
}

// The select offers the mode texts that the mode topic shows, and its command template turns each into
// the command word that asks for that very mode.
void TestRemoteMessages::modeSelectSendsTheCommandOfEachMode() {
    // If no select is found this stays empty, the template is then an empty string, and the check
    // of its beginning fails.
    QJsonObject select;
    for (const DiscoveryConfig &config : discoveryConfigs(QStringLiteral("serre"), QStringLiteral("1.0")))
        if (config.topic.startsWith("homeassistant/select/"))
            select = QJsonDocument::fromJson(config.payload).object();
    const QString commandTemplate = select.value(QStringLiteral("command_template")).toString();
    // The two ends checked here are 4 and 11 characters long, the same numbers that are cut off
    // below to leave the inside of the dictionary. A change to either end needs its number changed
    // as well.
    QVERIFY(commandTemplate.startsWith(QStringLiteral("{{ {")));
    QVERIFY(commandTemplate.endsWith(QStringLiteral("}[value] }}")));
    const QStringList options = select.value(QStringLiteral("options")).toVariant().toStringList();
    QCOMPARE(options.size(), 5);
    // The template is a dictionary literal from each option to its word.
    const QStringList pairs =
        commandTemplate.mid(4, commandTemplate.size() - 4 - 11).split(QStringLiteral(", "));
    QCOMPARE(pairs.size(), options.size());
    for (const QString &pair : pairs) {
        // A pair reads 'on-until-next': 'ON', for example. Splitting at the colon gives two quoted
        // sides, and taking size - 2 characters from position 1 removes the quotes.
        const QStringList sides = pair.split(QStringLiteral(": "));
        QCOMPARE(sides.size(), 2);
        const QString option = sides[0].mid(1, sides[0].size() - 2);
        const QString word = sides[1].mid(1, sides[1].size() - 2);
        QVERIFY2(options.contains(option), qPrintable(option));
        const std::optional<OverrideMode> mode = overrideModeFromText(option.toStdString());
        QVERIFY2(mode, qPrintable(option));
        // The option and its word must lead to the same mode by their separate ways: 'off' is read
        // as Off by overrideModeFromText, and OFF_PERMANENT as Off by modeOfCommand.
        QCOMPARE(modeOfCommand(word.toUtf8()), mode);
    }
}

// Relay 1 keeps the short topics without a number, and relays from 2 on have relay/ and their
// number between the id and the last part.
void TestRemoteMessages::relayTopics() {
    const QString id = QStringLiteral("serre");
    QCOMPARE(relayTopic(id, 1, "state"), QByteArray("programmateur/serre/state"));
    QCOMPARE(relayTopic(id, 1, "set"), remoteTopic(id, "set"));
    QCOMPARE(relayTopic(id, 2, "state"), QByteArray("programmateur/serre/relay/2/state"));
    QCOMPARE(relayTopic(id, 8, "set"), QByteArray("programmateur/serre/relay/8/set"));
}

// Relay 1's discovery, byte for byte as it was before there were several relays: the entities a person
// has in Home Assistant stay the same ones.
void TestRemoteMessages::firstRelayEntitiesAsBefore() {
    // The adjacent raw strings join into one line of compact JSON, with its keys in alphabetical
    // order. The id stays "Serre-1" in topics and unique ids but becomes "serre_1" in
    // default_entity_id, so an id with a capital and a hyphen shows both forms.
    const QList<DiscoveryConfig> expected = {
        {"homeassistant/switch/programmateur_Serre-1/relay/config",
         R"({"availability_topic":"programmateur/Serre-1/availability",)"
         R"("command_topic":"programmateur/Serre-1/set",)"
         R"("default_entity_id":"switch.programmateur_serre_1_relay",)"
         R"("device":{"identifiers":["programmateur_Serre-1"],"manufacturer":"Programmateur",)"
         R"("model":"Programmateur journalier","name":"Programmateur Serre-1","sw_version":"1.0"},)"
         R"("name":"Relais","object_id":"programmateur_Serre-1_relay","payload_available":"online",)"
         R"("payload_not_available":"offline","payload_off":"OFF","payload_on":"ON","qos":1,)"
         R"("state_off":"OFF","state_on":"ON","state_topic":"programmateur/Serre-1/state",)"
         R"("unique_id":"programmateur_Serre-1_relay"})"},
        {"homeassistant/select/programmateur_Serre-1/mode/config",
         R"({"availability_topic":"programmateur/Serre-1/availability",)"
         R"("command_template":"{{ {'auto': 'AUTO', 'on-until-next': 'ON', 'off-until-next': 'OFF', )"
         R"('on': 'ON_PERMANENT', 'off': 'OFF_PERMANENT'}[value] }}",)"
         R"("command_topic":"programmateur/Serre-1/set",)"
         R"("default_entity_id":"select.programmateur_serre_1_mode",)"
         R"("device":{"identifiers":["programmateur_Serre-1"],"manufacturer":"Programmateur",)"
         R"("model":"Programmateur journalier","name":"Programmateur Serre-1","sw_version":"1.0"},)"
         R"("name":"Mode","object_id":"programmateur_Serre-1_mode","options":["auto","on-until-next",)"
         R"("off-until-next","on","off"],"payload_available":"online","payload_not_available":"offline",)"
         R"("qos":1,"state_topic":"programmateur/Serre-1/mode","unique_id":"programmateur_Serre-1_mode"})"},
        {"homeassistant/sensor/programmateur_Serre-1/next/config",
         R"({"availability_topic":"programmateur/Serre-1/availability",)"
         R"("default_entity_id":"sensor.programmateur_serre_1_next",)"
         R"("device":{"identifiers":["programmateur_Serre-1"],"manufacturer":"Programmateur",)"
         R"("model":"Programmateur journalier","name":"Programmateur Serre-1","sw_version":"1.0"},)"
         R"("device_class":"timestamp","json_attributes_topic":"programmateur/Serre-1/next",)"
         R"("name":"Prochaine commutation","object_id":"programmateur_Serre-1_next",)"
         R"("payload_available":"online","payload_not_available":"offline","qos":1,)"
         R"("state_topic":"programmateur/Serre-1/next","unique_id":"programmateur_Serre-1_next",)"
         R"("value_template":"{{ value_json.time }}"})"},
    };
    const QList<DiscoveryConfig> configs = discoveryConfigs(QStringLiteral("Serre-1"), QStringLiteral("1.0"));
    // A failed QCOMPARE leaves the test at once, so the loop below cannot index past the end of
    // expected. The order of the entities, switch, select, sensor, is part of the comparison.
    QCOMPARE(configs.size(), expected.size());
    for (qsizetype i = 0; i < configs.size(); ++i) {
        QCOMPARE(configs[i].topic, expected[i].topic);
        QCOMPARE(configs[i].payload, expected[i].payload);
    }
}

// Every relay's switch, select and sensor are entities of their own in the one device, on that relay's
// topics, named for the relay from relay 2 on.
void TestRemoteMessages::eachRelayHasEntitiesOfItsOwn() {
    const QString id = QStringLiteral("serre");
    // The sets gather values over all relays. A value used twice is kept once, so the sizes
    // checked at the end show whether every one was different.
    QSet<QByteArray> topics;
    QSet<QString> uniqueIds;
    QSet<QString> entityIds;
    QSet<QString> names;
    QJsonValue device;
    for (int relay = 1; relay <= MaxRelays; ++relay) {
        const QList<DiscoveryConfig> configs = discoveryConfigs(id, QStringLiteral("1.0"), relay);
        QCOMPARE(configs.size(), 3);
        for (const DiscoveryConfig &config : configs) {
            topics.insert(config.topic);
            const QJsonObject entity = QJsonDocument::fromJson(config.payload).object();
            uniqueIds.insert(entity.value(QStringLiteral("unique_id")).toString());
            entityIds.insert(entity.value(QStringLiteral("default_entity_id")).toString());
            // Both kinds of id go into the same set, so an object_id may not equal any
            // default_entity_id either; that is why twice the number of entities is expected at
            // the end.
            entityIds.insert(entity.value(QStringLiteral("object_id")).toString());
            const QString name = entity.value(QStringLiteral("name")).toString();
            names.insert(name);
            if (relay > 1) {
                QVERIFY2(name.endsWith(u' ' + QString::number(relay)), qPrintable(name));
                QVERIFY2(config.topic.contains("_" + QByteArray::number(relay) + "/config"), config.topic);
            }
            // Relay 1 comes first in the loop, so its device is at hand when the later relays are
            // compared with it. An identical device object is what groups the entities under one
            // device.
            if (relay == 1)
                device = entity.value(QStringLiteral("device"));
            QCOMPARE(entity.value(QStringLiteral("device")), device);
            QCOMPARE(entity.value(QStringLiteral("availability_topic")).toString(),
                     QStringLiteral("programmateur/serre/availability"));
            // The kind of entity, read from its discovery topic, decides the topic it must follow:
            // a switch the state, a select the mode, and the remaining one, the sensor, the next
            // switching.
            const QString leaf = config.topic.startsWith("homeassistant/switch/")   ? QStringLiteral("state")
                                 : config.topic.startsWith("homeassistant/select/") ? QStringLiteral("mode")
                                                                                    : QStringLiteral("next");
            QCOMPARE(entity.value(QStringLiteral("state_topic")).toString(),
                     QString::fromUtf8(relayTopic(id, relay, leaf.toLatin1().constData())));
            // The switch and the select send to their relay's set topic. The sensor sends nothing,
            // but takes its attributes from the same next topic as its value.
            if (leaf != u"next")
                QCOMPARE(entity.value(QStringLiteral("command_topic")).toString(),
                         QString::fromUtf8(relayTopic(id, relay, "set")));
            else
                QCOMPARE(entity.value(QStringLiteral("json_attributes_topic")).toString(),
                         QString::fromUtf8(relayTopic(id, relay, "next")));
        }
    }
    const qsizetype entities = qsizetype(MaxRelays) * 3;
    QCOMPARE(topics.size(), entities);
    QCOMPARE(uniqueIds.size(), entities);
    QCOMPARE(entityIds.size(), entities * 2);
    QCOMPARE(names.size(), entities);
    // The checks above would accept other distinct topics, so one is fixed in full: relay 2's
    // switch ends in relay_2, where relay 1's ends in plain relay.
    QCOMPARE(discoveryConfigs(id, QStringLiteral("1.0"), 2).constFirst().topic,
             QByteArray("homeassistant/switch/programmateur_serre/relay_2/config"));
}

// The tests need only a core application, so they run without a display. The generated .moc is
// included after the class because its Q_OBJECT stands in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRemoteMessages)
#include "test_remote_messages.moc"
