/*
 * Builds the MQTT topics and payloads and reads the command words, in free functions that keep no
 * state. One table of words serves both directions: modeOfCommand() matches received bytes against
 * it, and discoveryConfigs() writes its words into the select's template. Times pass through
 * localIsoTime() into nextSwitchingPayload(), whose time key the sensor's template reads. A
 * relay's topics come from relayTopic(), for discovery as for publishing, so the two agree.
 */
#include "remote/remote_messages.h"

#include "time/clock.h"
#include "time/local_zone.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <ctime>
#include <string_view>

namespace programmateur {

namespace {

struct CommandWord {
    std::string_view word;
    OverrideMode mode;
};

// Each row has its own word and its own mode, so both lookups may stop at the first match. The
// order of the rows is the order in which commandWords() lists them.
constexpr CommandWord CommandWordTable[] = {
    {"ON", OverrideMode::OnUntilNext},  {"OFF", OverrideMode::OffUntilNext},
    {"ON_PERMANENT", OverrideMode::On}, {"OFF_PERMANENT", OverrideMode::Off},
    {"AUTO", OverrideMode::Auto},
};

std::string_view commandWordOf(OverrideMode mode) {
    for (const CommandWord &each : CommandWordTable)
        if (each.mode == mode)
            return each.word;
    // A mode without a row gives an empty word, not an error.
    return {};
}

QString textOf(std::string_view text) {
    // The length is passed because a string_view need not end with a zero byte. Latin-1 makes one
    // character of each byte, so a text with multi-byte UTF-8 characters would come out wrong.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The ID as a part of a Home Assistant entity ID: lower-case letters and digits, each run of other
// characters made one '_', none at either end.
QString entitySlug(const QString &id) {
    // Example: "Serre n°2-" becomes "serre_n_2". The space and the degree sign each give a '_',
    // and the one from the final hyphen is cut off below. An accented letter counts as another
    // character.
    QString slug;
    for (const QChar c : id) {
        const QChar lower = c.toLower();
        if ((lower >= u'a' && lower <= u'z') || (lower >= u'0' && lower <= u'9'))
            slug += lower;
        else if (!slug.isEmpty() && !slug.endsWith(u'_'))
            slug += u'_';
    }
    // One cut is enough, since the loop never puts two '_' in a row.
    if (slug.endsWith(u'_'))
        slug.chop(1);
    return slug;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day at the end: January and February
    // belong to the year before.
    year -= month <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
    // negative years, which keeps yearOfEra between 0 and 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Example: 1970-01-01 counts as year 1969, so era 4, yearOfEra 369, dayOfYear 306 and dayOfEra
    // 135080; 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

} // namespace

QByteArray remoteTopic(const QString &id, const char *leaf) {
    return QByteArrayLiteral("programmateur/") + id.toUtf8() + '/' + leaf;
}

QByteArray relayTopic(const QString &id, int relay, const char *leaf) {
    if (relay == 1)
        return remoteTopic(id, leaf);
    // Relay 3 of the ID serre gives programmateur/serre/relay/3/set for the leaf set.
    return remoteTopic(id, "relay/") + QByteArray::number(relay) + '/' + leaf;
}

std::optional<OverrideMode> modeOfCommand(const QByteArray &payload) {
    // The view carries the payload's length, so the comparison covers every byte: "ON" followed by
    // a line end matches no word, nor does an empty payload.
    const std::string_view text(payload.constData(), static_cast<std::size_t>(payload.size()));
    for (const CommandWord &each : CommandWordTable)
        if (each.word == text)
            return each.mode;
    return std::nullopt;
}

QString commandWords() {
    QString text;
    const std::size_t count = std::size(CommandWordTable);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += i + 1 == count ? QStringLiteral(" and ") : QStringLiteral(", ");
        text += textOf(CommandWordTable[i].word);
    }
    return text;
}

QString commandWord(OverrideMode mode) {
    return textOf(commandWordOf(mode));
}

QString escapedPayload(const QByteArray &payload, int maxBytes) {
    QString text = QStringLiteral("\"");
    // The limit counts payload bytes, not characters written: 64 bytes that all need \xNN take 256
    // characters.
    const qsizetype shown = std::min<qsizetype>(payload.size(), maxBytes);
    for (qsizetype i = 0; i < shown; ++i) {
        const auto byte = static_cast<unsigned char>(payload[i]);
        // Escaping the quote and the backslash keeps the closing quote and the escapes unambiguous
        // to a reader of the log.
        if (byte == '"' || byte == '\\')
            text += u'\\' + QChar(byte);
        else if (byte == '\n')
            text += QStringLiteral("\\n");
        else if (byte == '\r')
            text += QStringLiteral("\\r");
        else if (byte == '\t')
            text += QStringLiteral("\\t");
        else if (byte >= 0x20 && byte < 0x7f)
            text += QChar(byte);
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QChar(u'0'));
    }
    // The dots stand outside the quotes, so they cannot be taken for payload. The length that
    // follows is the whole payload's, even when it is cut.
    text += shown < payload.size() ? QStringLiteral("\"...") : QStringLiteral("\"");
    return text + QStringLiteral(" (%1 bytes)").arg(payload.size());
}

QString localIsoTime(const LocalZone &zone, std::int64_t utcMs) {
    const std::int64_t seconds = floorDiv(utcMs, 1000);
    const std::tm local = zone.localCalendarTime(static_cast<std::time_t>(seconds));
    // The local calendar fields are counted as if they were UTC, so the difference from the true
    // UTC seconds is the zone's offset. Local 20:00 for 19:00 UTC gives 3600 seconds, or 60
    // minutes: +01:00.
    const std::int64_t localSeconds =
        daysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) *
            86400 +
        std::int64_t{local.tm_hour} * 3600 + std::int64_t{local.tm_min} * 60 + local.tm_sec;
    const std::int64_t offsetMinutes = (localSeconds - seconds) / 60;
    // The sign is written apart from the hours, because an offset of -30 minutes has 0 hours and
    // would lose it. An offset of -210 minutes gives -03:30.
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900,
                             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                             offsetMinutes < 0 ? '-' : '+', static_cast<int>(std::llabs(offsetMinutes) / 60),
                             static_cast<int>(std::llabs(offsetMinutes) % 60));
}

QByteArray nextSwitchingPayload(const LocalZone &zone, std::optional<std::int64_t> utcMs, bool on) {
    QJsonObject next;
    // Both keys are present even without a switching, so the sensor's template finds a null time.
    // QJsonObject sorts its keys, so equal switchings give equal bytes, which publishState()
    // relies on to skip repeats.
    next.insert(QStringLiteral("time"),
                utcMs ? QJsonValue(localIsoTime(zone, *utcMs)) : QJsonValue(QJsonValue::Null));
    next.insert(QStringLiteral("command"), utcMs
                                               ? QJsonValue(on ? QStringLiteral("ON") : QStringLiteral("OFF"))
                                               : QJsonValue(QJsonValue::Null));
    return QJsonDocument(next).toJson(QJsonDocument::Compact);
}

QList<DiscoveryConfig> discoveryConfigs(const QString &id, const QString &version, int relay) {
    // The raw ID goes into the node, and the node into the discovery topics and unique IDs.
    // Changing how either is formed would leave the retained configurations of earlier runs under
    // topics that remove() no longer empties.
    const QString node = QStringLiteral("programmateur_") + id;
    const QString command = QString::fromUtf8(relayTopic(id, relay, "set"));
    // Relay 1's entities keep the names and keys they had before there were several relays.
    const QString suffix = relay == 1 ? QString() : u'_' + QString::number(relay);
    const QString relayName = relay == 1 ? QString() : QStringLiteral(" relais ") + QString::number(relay);
    QJsonObject device;
    // The same identifier for every relay groups all the entities under one device in Home
    // Assistant.
    device.insert(QStringLiteral("identifiers"), QJsonArray{node});
    device.insert(QStringLiteral("name"), QStringLiteral("Programmateur ") + id);
    device.insert(QStringLiteral("manufacturer"), QStringLiteral("Programmateur"));
    device.insert(QStringLiteral("model"), QStringLiteral("Programmateur journalier"));
    device.insert(QStringLiteral("sw_version"), version);
    // What every entity of the device shares.
    const auto entity = [&](const QString &key, const QString &name, const char *stateLeaf) {
        QJsonObject config;
        config.insert(QStringLiteral("name"), name);
        config.insert(QStringLiteral("unique_id"), node + u'_' + key);
        config.insert(QStringLiteral("object_id"), node + u'_' + key);
        config.insert(QStringLiteral("device"), device);
        config.insert(QStringLiteral("state_topic"), QString::fromUtf8(relayTopic(id, relay, stateLeaf)));
        // Availability belongs to the whole device, so this topic comes from remoteTopic() and
        // carries no relay number.
        config.insert(QStringLiteral("availability_topic"),
                      QString::fromUtf8(remoteTopic(id, "availability")));
        config.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
        config.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
        config.insert(QStringLiteral("qos"), 1);
        return config;
    };
    const QString relayKey = QStringLiteral("relay") + suffix;
    const QString modeKey = QStringLiteral("mode") + suffix;
    const QString nextKey = QStringLiteral("next") + suffix;

    // The relay: switching it on or off holds until the table's next start or end time.
    QJsonObject switchConfig = entity(
        relayKey, relay == 1 ? QStringLiteral("Relais") : QStringLiteral("Relais ") + QString::number(relay),
        "state");
    switchConfig.insert(QStringLiteral("command_topic"), command);
    switchConfig.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
    switchConfig.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
    switchConfig.insert(QStringLiteral("state_on"), QStringLiteral("ON"));
    switchConfig.insert(QStringLiteral("state_off"), QStringLiteral("OFF"));

    // The mode shows the texts that the mode topic carries; choosing one sends its command word.
    QJsonObject mode = entity(modeKey, QStringLiteral("Mode") + relayName, "mode");
    mode.insert(QStringLiteral("command_topic"), command);
    QJsonArray options;
    QString mapping;
    for (const auto &[each, text] : OverrideModeTexts) {
        options.append(textOf(text));
        // Builds the inside of a template dictionary, 'text': 'WORD' pairs split by commas, which
        // is indexed by the chosen option. Nothing is escaped, so neither a mode text nor a word
        // may hold a single quote.
        mapping += (mapping.isEmpty() ? QString() : QStringLiteral(", ")) + u'\'' + textOf(text) +
                   QStringLiteral("': '") + textOf(commandWordOf(each)) + u'\'';
    }
    mode.insert(QStringLiteral("options"), options);
    mode.insert(QStringLiteral("command_template"),
                QStringLiteral("{{ {") + mapping + QStringLiteral("}[value] }}"));

    // The next switching: its time as the state, its command as an attribute; unknown when none is coming.
    QJsonObject next = entity(nextKey, QStringLiteral("Prochaine commutation") + relayName, "next");
    next.insert(QStringLiteral("device_class"), QStringLiteral("timestamp"));
    next.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.time }}"));
    // The same message feeds both the state and the attributes, so one publication updates the
    // time and the command together.
    next.insert(QStringLiteral("json_attributes_topic"), QString::fromUtf8(relayTopic(id, relay, "next")));

    // The entity IDs Home Assistant gives: switch.programmateur_serre_relay. Versions from 2025.10 read
    // default_entity_id, older ones object_id.
    const QString slug = entitySlug(id);
    // An ID without a single ASCII letter or digit leaves an empty slug; the bare name then avoids
    // a double '_' before the key.
    const QString entityNode =
        slug.isEmpty() ? QStringLiteral("programmateur") : QStringLiteral("programmateur_") + slug;
    // The payload is taken by value, so the added key goes into a copy. For the ID serre and relay
    // 2, the switch gets the topic homeassistant/switch/programmateur_serre/relay_2/config and the
    // entity ID switch.programmateur_serre_relay_2.
    const auto config = [&](const char *component, const QString &key, QJsonObject payload) {
        payload.insert(QStringLiteral("default_entity_id"),
                       QLatin1String(component) + u'.' + entityNode + u'_' + key);
        return DiscoveryConfig{QByteArrayLiteral("homeassistant/") + component + '/' + node.toUtf8() + '/' +
                                   key.toUtf8() + QByteArrayLiteral("/config"),
                               QJsonDocument(payload).toJson(QJsonDocument::Compact)};
    };
    return {config("switch", relayKey, switchConfig), config("select", modeKey, mode),
            config("sensor", nextKey, next)};
}

} // namespace programmateur
