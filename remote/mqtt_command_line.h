#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <optional>

class QCommandLineParser;

namespace programmateur {

// The remote control's options as the command line gives them, before any check (checkMqttOptions).
struct MqttOptions {
    std::optional<QString> url;             // --mqtt URL
    std::optional<QString> id;              // --mqtt-id ID
    std::optional<QString> credentialsFile; // --mqtt-credentials FILE
    std::optional<QString> caFile;          // --mqtt-ca FILE
    bool forget = false;                    // --mqtt-forget

    // Whether any of them was given.
    bool given() const { return url || id || credentialsFile || caFile || forget; }
};

// The --mqtt options, for every program that offers the remote control: --mqtt first.
QList<QCommandLineOption> mqttCommandLineOptions();

// Their lines in a program's usage text, each ending in a line feed.
const char *mqttUsage();

// Their values in a parser that took mqttCommandLineOptions() and has parsed.
MqttOptions mqttOptionsOf(const QCommandLineParser &parser);

} // namespace programmateur
