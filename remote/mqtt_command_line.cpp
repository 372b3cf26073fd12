/*
 * Declares the MQTT options for a Qt command-line parser, supplies their help text and turns the
 * parsed result into MqttOptions; the three functions share the option names only as string
 * literals, so a rename must be made in each.
 */
#include "remote/mqtt_command_line.h"

#include <QCommandLineParser>

namespace programmateur {

QList<QCommandLineOption> mqttCommandLineOptions() {
    // A value name such as "URL" makes the option take a value; "mqtt-forget" has none and is a
    // plain switch.
    return {QCommandLineOption("mqtt", {}, "URL"), QCommandLineOption("mqtt-id", {}, "ID"),
            QCommandLineOption("mqtt-credentials", {}, "FILE"), QCommandLineOption("mqtt-ca", {}, "FILE"),
            QCommandLineOption("mqtt-forget")};
}

const char *mqttUsage() {
    return "  --mqtt URL   publish the relay, the mode and the next switching through the MQTT\n"
           "               broker at URL (mqtt://host[:port] or mqtts://host[:port]) and obey\n"
           "               the commands sent to programmateur/ID/set\n"
           "  --mqtt-id ID the ID in the topics and in Home Assistant: letters, digits, '-'\n"
           "               and '_' (default: the host name)\n"
           "  --mqtt-credentials FILE\n"
           "               the broker's user name (first line) and password (second line),\n"
           "               in a file that only its owner may read\n"
           "  --mqtt-ca FILE\n"
           "               the certificate authorities for mqtts:// (default: the system's)\n"
           "  --mqtt-forget\n"
           "               remove the device from Home Assistant's discovery instead of\n"
           "               announcing it\n";
}

// The parser must already hold these options and have parsed the arguments.
MqttOptions mqttOptionsOf(const QCommandLineParser &parser) {
    const auto value = [&](const char *name) {
        // Keeps an absent option (nullopt) apart from one given an empty value; for a repeated
        // option, value() returns the last.
        return parser.isSet(name) ? std::optional(parser.value(name)) : std::nullopt;
    };
    // Filled by position: swapping two of the four like-typed values would still compile.
    return {value("mqtt"), value("mqtt-id"), value("mqtt-credentials"), value("mqtt-ca"),
            parser.isSet("mqtt-forget")};
}

} // namespace programmateur
