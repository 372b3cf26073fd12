#include "remote/remote_control.h"
#include "time/local_zone.h"

#include "remote/remote_messages.h"

namespace programmateur {

RemoteControl::RemoteControl(const MqttSettings &settings, const QString &version, const LocalZone &zone,
                             const MqttTiming &timing, QObject *parent)
    : QObject(parent), id_(settings.id), version_(version), zone_(zone), forget_(settings.forgetDiscovery),
      client_(settings, remoteTopic(settings.id, "availability"), timing) {
    client_.addSubscription(topic("set"), false);
    connect(&client_, &MqttClient::connected, this, &RemoteControl::connected);
    connect(&client_, &MqttClient::messageReceived, this, &RemoteControl::received);
    connect(&client_, &MqttClient::delivered, this, &RemoteControl::delivered);
}

QByteArray RemoteControl::topic(const char *leaf) const {
    return remoteTopic(id_, leaf);
}

void RemoteControl::setRelayState(bool on) {
    publishState(relayState_, "state", on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF"));
}

void RemoteControl::setMode(OverrideMode mode) {
    const std::string_view text = overrideModeText(mode);
    publishState(mode_, "mode", QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

void RemoteControl::setNextSwitching(qint64 utcMs, bool on) {
    publishState(next_, "next", nextSwitchingPayload(zone_, utcMs, on));
}

void RemoteControl::clearNextSwitching() {
    publishState(next_, "next", nextSwitchingPayload(zone_, std::nullopt, false));
}

void RemoteControl::publishEvent(const QString &line) {
    // Not kept: an event that happens while the broker is away is only in the history.
    client_.publish(topic("event"), line.toUtf8(), false);
}

void RemoteControl::publishState(std::optional<QByteArray> &last, const char *leaf,
                                 const QByteArray &payload) {
    last = payload;
    client_.publish(topic(leaf), payload, true);
}

void RemoteControl::connected() {
    removals_.clear();
    for (const DiscoveryConfig &config : discoveryConfigs(id_, version_)) {
        if (!forget_) {
            client_.publish(config.topic, config.payload, true);
            continue;
        }
        // An empty retained message removes the kept one, and Home Assistant removes the entity.
        const int messageId = client_.publish(config.topic, QByteArray(), true);
        if (messageId >= 0)
            removals_.insert(messageId);
    }
    for (const auto &[last, leaf] : {std::pair{&relayState_, "state"}, {&mode_, "mode"}, {&next_, "next"}})
        if (*last)
            client_.publish(topic(leaf), **last, true);
}

void RemoteControl::received(const QByteArray &messageTopic, const QByteArray &payload, bool retained) {
    if (messageTopic != topic("set"))
        return;
    if (retained) {
        log(LogPriority::Warning,
            QStringLiteral(
                "MQTT: ignored a retained command on %1: %2; send commands without the retain flag.")
                .arg(QString::fromUtf8(messageTopic), escapedPayload(payload)));
        return;
    }
    const std::optional<OverrideMode> mode = modeOfCommand(payload);
    if (!mode) {
        log(LogPriority::Warning,
            QStringLiteral("MQTT: ignored an unknown command on %1: %2; the commands are %3.")
                .arg(QString::fromUtf8(messageTopic), escapedPayload(payload), commandWords()));
        return;
    }
    emit modeRequested(*mode);
}

void RemoteControl::delivered(int messageId) {
    if (!removals_.remove(messageId) || !removals_.isEmpty())
        return;
    log(LogPriority::Info, QStringLiteral("MQTT: removed the Home Assistant discovery configurations."));
    emit discoveryRemoved();
}

void RemoteControl::log(LogPriority priority, const QString &line) {
    writeLogLine(priority, line);
}

} // namespace programmateur
