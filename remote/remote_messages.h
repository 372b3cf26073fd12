#pragma once

#include "control/override_mode.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace programmateur {

class LocalZone;

// The topic programmateur/ID/leaf.
QByteArray remoteTopic(const QString &id, const char *leaf);
// The topic of a relay's leaf: relay 1's is programmateur/ID/leaf, relay k's (2 to MaxRelays)
// programmateur/ID/relay/k/leaf.
QByteArray relayTopic(const QString &id, int relay, const char *leaf);

// The mode that a message on programmateur/ID/set asks for: exactly ON, OFF (both until the table's next
// start or end time), ON_PERMANENT, OFF_PERMANENT or AUTO, without spaces or line ends, in capitals.
std::optional<OverrideMode> modeOfCommand(const QByteArray &payload);

// The command words, for log lines: "ON, OFF, ON_PERMANENT, OFF_PERMANENT and AUTO".
QString commandWords();
// The command word of a mode: ON for OverrideMode::OnUntilNext.
QString commandWord(OverrideMode mode);

// A received payload made safe for a log line: in double quotes, at most maxBytes of it, printable ASCII
// as it is and every other byte as an escape (\n, \xNN), followed by its length in bytes.
QString escapedPayload(const QByteArray &payload, int maxBytes = 64);

// A moment as ISO 8601 local time by zone, with the zone's offset at that moment, to the second:
// "2026-12-16T20:00:00+01:00".
QString localIsoTime(const LocalZone &zone, std::int64_t utcMs);

// The payload of programmateur/ID/next: {"command":"ON","time":"2026-12-16T20:00:00+01:00"}, or both
// null when no switching is coming.
QByteArray nextSwitchingPayload(const LocalZone &zone, std::optional<std::int64_t> utcMs, bool on);

// One retained Home Assistant discovery message.
struct DiscoveryConfig {
    QByteArray topic;
    QByteArray payload;
};

// The discovery configurations of one relay (1 to MaxRelays) of the device of one ID, on the relay's
// topics: the relay as a switch, its mode as a select, its next switching as a timestamp sensor. Relay k's
// (k from 2) names, unique IDs and entity IDs end with its number.
QList<DiscoveryConfig> discoveryConfigs(const QString &id, const QString &version, int relay = 1);

} // namespace programmateur
