#include "remote/remote_control.h"
#include "time/local_zone.h"

#include "remote/remote_messages.h"

namespace programmateur {

TRemoteControl::TRemoteControl(const TMqttSettings &settings, const QString &version, const TLocalZone &zone,
                               const TMqttTiming &timing, QObject *parent)
    : QObject(parent), id_(settings.Id), version_(version), zone_(zone), forget_(settings.ForgetDiscovery),
      client_(settings, RemoteTopic(settings.Id, "availability"), timing) {
    client_.AddSubscription(Topic("set"), false);
    connect(&client_, &TMqttClient::Connected, this, &TRemoteControl::Connected);
    connect(&client_, &TMqttClient::MessageReceived, this, &TRemoteControl::Received);
    connect(&client_, &TMqttClient::Delivered, this, &TRemoteControl::Delivered);
    connect(&client_, &TMqttClient::LogLine, this, &TRemoteControl::LogLine);
}

QByteArray TRemoteControl::Topic(const char *leaf) const {
    return RemoteTopic(id_, leaf);
}

void TRemoteControl::SetRelayState(bool on) {
    PublishState(relayState_, "state", on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF"));
}

void TRemoteControl::SetMode(TOverrideMode mode) {
    const std::string_view text = OverrideModeText(mode);
    PublishState(mode_, "mode", QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

void TRemoteControl::SetNextSwitching(qint64 utcMs, bool on) {
    PublishState(next_, "next", NextSwitchingPayload(zone_, utcMs, on));
}

void TRemoteControl::ClearNextSwitching() {
    PublishState(next_, "next", NextSwitchingPayload(zone_, std::nullopt, false));
}

void TRemoteControl::PublishEvent(const QString &line) {
    // Not kept: an event that happens while the broker is away is only in the history.
    client_.Publish(Topic("event"), line.toUtf8(), false);
}

void TRemoteControl::PublishState(std::optional<QByteArray> &last, const char *leaf,
                                  const QByteArray &payload) {
    last = payload;
    client_.Publish(Topic(leaf), payload, true);
}

void TRemoteControl::Connected() {
    removals_.clear();
    for (const TDiscoveryConfig &config : DiscoveryConfigs(id_, version_)) {
        if (!forget_) {
            client_.Publish(config.Topic, config.Payload, true);
            continue;
        }
        // An empty retained message removes the kept one, and Home Assistant removes the entity.
        const int messageId = client_.Publish(config.Topic, QByteArray(), true);
        if (messageId >= 0)
            removals_.insert(messageId);
    }
    for (const auto &[last, leaf] : {std::pair{&relayState_, "state"}, {&mode_, "mode"}, {&next_, "next"}})
        if (*last)
            client_.Publish(Topic(leaf), **last, true);
}

void TRemoteControl::Received(const QByteArray &topic, const QByteArray &payload, bool retained) {
    if (topic != Topic("set"))
        return;
    if (retained) {
        Log(TLogPriority::Warning,
            QStringLiteral(
                "MQTT: ignored a retained command on %1: %2; send commands without the retain flag.")
                .arg(QString::fromUtf8(topic), EscapedPayload(payload)));
        return;
    }
    const std::optional<TOverrideMode> mode = ModeOfCommand(payload);
    if (!mode) {
        Log(TLogPriority::Warning,
            QStringLiteral("MQTT: ignored an unknown command on %1: %2; the commands are %3.")
                .arg(QString::fromUtf8(topic), EscapedPayload(payload), CommandWords()));
        return;
    }
    Log(TLogPriority::Info, QStringLiteral("MQTT: command %1 received.").arg(QString::fromUtf8(payload)));
    emit ModeRequested(*mode);
}

void TRemoteControl::Delivered(int messageId) {
    if (!removals_.remove(messageId) || !removals_.isEmpty())
        return;
    Log(TLogPriority::Info, QStringLiteral("MQTT: removed the Home Assistant discovery configurations."));
    emit DiscoveryRemoved();
}

void TRemoteControl::Log(TLogPriority priority, const QString &line) {
    emit LogLine(priority, line);
}

} // namespace programmateur
