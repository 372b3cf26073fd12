#pragma once

#include "remote/mqtt_command_line.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace programmateur {

// The broker's address from --mqtt: mqtt://host[:port] (1883 by default) or, over TLS,
// mqtts://host[:port] (8883 by default).
struct MqttUrl {
    QString host;
    std::uint16_t port = 0;
    bool tls = false;
    friend bool operator==(const MqttUrl &, const MqttUrl &) = default;
};

// The user name and password from the --mqtt-credentials file. The password is kept as bytes and never
// written anywhere but to the broker.
struct MqttCredentials {
    QByteArray user;
    QByteArray password;
    bool hasPassword = false;
};

// What the remote control runs with once the options are checked.
struct MqttSettings {
    MqttUrl broker;
    // Names the topics (programmateur/ID/...) and the device in Home Assistant.
    QString id;
    std::optional<MqttCredentials> credentials;
    // The certificate authorities that the broker's certificate must come from; empty for the system's.
    QString caFile;
    // Remove the Home Assistant discovery configurations instead of publishing them.
    bool forgetDiscovery = false;
};

// The longest ID: it goes into topics, client IDs and Home Assistant's entity IDs.
inline constexpr int MaxMqttIdLength = 64;

// The URL of --mqtt, or nothing with a sentence that says what is wrong in error.
std::optional<MqttUrl> parseMqttUrl(const QString &text, QString &error);

// Empty when id is a valid --mqtt-id (1 to MaxMqttIdLength ASCII letters, digits, '-' and '_'), otherwise
// what is wrong with it.
QString mqttIdProblem(const QString &id);

// An ID made from the machine's host name: each run of other characters becomes a '-' unless one comes
// just before, '-' at either end is dropped, the length is bounded; "programmateur" if nothing is left.
QString defaultMqttId(const QString &hostName);

// Reads a credentials file: the user name on the first line, the password on the second (a file of one
// line gives no password). The file must be a regular file that only its owner can read or write: no
// permission bit for its group or others. Nothing of its contents goes into error.
std::optional<MqttCredentials> readMqttCredentials(const QString &path, QString &error);

// The outcome of checkMqttOptions: the settings when the remote control is asked for and its options are
// sound, an error sentence when they are not, both empty when no --mqtt was given.
struct MqttCheck {
    std::optional<MqttSettings> settings;
    QString error;
};

// Checks the options together, reads the credentials file and fills in the default ID from hostName.
MqttCheck checkMqttOptions(const MqttOptions &options, const QString &hostName);

} // namespace programmateur
