#pragma once

#include "control/override_mode.h"
#include "remote/mqtt_client.h"
#include "remote/mqtt_options.h"
#include "schedule/schedule_file.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace programmateur {

class LocalZone;

// The board's relays seen and switched over MQTT. A driven relay is one the program switches (relay 1
// always, the others as setDrivenRelays() says). For each driven relay it publishes on the relay's topics
// (relayTopic(): programmateur/ID/ for relay 1, programmateur/ID/relay/k/ for relay k): state ("ON"/"OFF"),
// mode (the mode's text), next (the next switching, see nextSwitchingPayload), all three retained; and
// under programmateur/ID/ event (each history line, not retained); availability comes from the client. It
// keeps the last value of each state, publishes one only when it differs from the last, and publishes them
// all again on every connection, together with the Home Assistant discovery configurations of the driven
// relays (or, to forget the device, empty retained messages in place of every relay's). A relay that stops
// being driven has its configurations and its three states replaced by empty retained messages, which
// remove them, now and at every later connection while it stays so.
//
// It takes the commands of each driven relay's set topic: the exact words ON, OFF, ON_PERMANENT,
// OFF_PERMANENT and AUTO, each passed on as it comes (modeRequested) for the receiver to obey and log.
// Every other payload, and a command for a relay that is not driven, is ignored with a log line. A retained
// command is ignored too: one left on the broker would otherwise switch the relay again at every
// connection; the broker does not even send it. It lives on the thread of its client, which it owns.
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
    QByteArray topic(int relay, const char *leaf) const;

    // The relays driven, relay 1 among them; numbers outside 1 to MaxRelays are left out.
    void setDrivenRelays(const std::vector<int> &relays);
    bool isDriven(int relay) const;

public slots:
    // The states of a relay that is not driven are dropped.
    void setRelayState(bool on, int relay = 1);
    void setMode(programmateur::OverrideMode mode, int relay = 1);
    void setNextSwitching(qint64 utcMs, bool on, int relay = 1);
    void clearNextSwitching(int relay = 1);
    void publishEvent(const QString &line);

signals:
    // A person asked for this mode of a driven relay over MQTT.
    void modeRequested(programmateur::OverrideMode mode, int relay);
    // With forgetDiscovery, the broker confirmed that the discovery configurations are removed.
    void discoveryRemoved();

private:
    // The last value of each state of one relay.
    struct RelayStates {
        std::optional<QByteArray> state;
        std::optional<QByteArray> mode;
        std::optional<QByteArray> next;
    };
    // One bit a relay, relay 1 in bit 0.
    static unsigned bitOf(int relay) { return 1u << (relay - 1); }

    void publishState(int relay, std::optional<QByteArray> RelayStates::*last, const char *leaf,
                      const QByteArray &payload);
    void announce(int relay);
    void remove(int relay);
    void connected();
    void received(const QByteArray &topic, const QByteArray &payload, bool retained);
    void delivered(int messageId);
    void log(LogPriority priority, const QString &line);

    QString id_;
    QString version_;
    const LocalZone &zone_;
    bool forget_;
    MqttClient client_;
    std::array<RelayStates, MaxRelays> states_;
    unsigned driven_ = 1;
    // The relays that stopped being driven while this object ran, and remain so.
    unsigned removed_ = 0;
    // The removals of discovery configurations that the broker has yet to confirm.
    QSet<int> removals_;
};

} // namespace programmateur
