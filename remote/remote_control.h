#pragma once

#include "control/override_mode.h"
#include "remote/mqtt_client.h"
#include "remote/mqtt_options.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace programmateur {

class LocalZone;

// The relay seen and switched over MQTT. It publishes under programmateur/ID/: state ("ON"/"OFF"),
// mode (the mode's text), next (the next switching, see nextSwitchingPayload), all three retained, and
// event (each history line, not retained); availability comes from the client. It keeps the last value
// of each state and publishes them again on every connection, together with the Home Assistant discovery
// configurations (or, to forget the device, empty retained messages in their place).
//
// It takes the commands of programmateur/ID/set: the exact words ON, OFF, ON_PERMANENT, OFF_PERMANENT and
// AUTO, each passed on as it comes (modeRequested) for the receiver to obey and log. Every other payload
// is ignored with a log line. A retained command is ignored too: one left on the broker would otherwise
// switch the relay again at every connection; the broker does not even send it. It lives on the thread of its
// client, which it owns.
class RemoteControl : public QObject {
    Q_OBJECT
public:
    // The next switching's time is shown in zone, which must outlive this object.
    RemoteControl(const MqttSettings &settings, const QString &version, const LocalZone &zone,
                  const MqttTiming &timing = {}, QObject *parent = nullptr);

    void start() { client_.start(); }
    void stop() { client_.stop(); }
    MqttClient &client() { return client_; }
    QByteArray topic(const char *leaf) const;

public slots:
    void setRelayState(bool on);
    void setMode(programmateur::OverrideMode mode);
    void setNextSwitching(qint64 utcMs, bool on);
    void clearNextSwitching();
    void publishEvent(const QString &line);

signals:
    // A person asked for this mode over MQTT.
    void modeRequested(programmateur::OverrideMode mode);
    // With forgetDiscovery, the broker confirmed that the discovery configurations are removed.
    void discoveryRemoved();

private:
    void publishState(std::optional<QByteArray> &last, const char *leaf, const QByteArray &payload);
    void connected();
    void received(const QByteArray &topic, const QByteArray &payload, bool retained);
    void delivered(int messageId);
    void log(LogPriority priority, const QString &line);

    QString id_;
    QString version_;
    const LocalZone &zone_;
    bool forget_;
    MqttClient client_;
    std::optional<QByteArray> relayState_;
    std::optional<QByteArray> mode_;
    std::optional<QByteArray> next_;
    // The removals of discovery configurations that the broker has yet to confirm.
    QSet<int> removals_;
};

} // namespace programmateur
