/*
 * Publishes each driven relay's state, mode and next switching over MQTT and turns command
 * messages into modeRequested signals. Two disjoint bit masks steer it: driven_ lets values out
 * and commands in, while removed_ marks the relays whose retained messages must be emptied. The
 * setters go through publishState(), which stores a value before sending it, so that connected()
 * can send the stored values again on a new connection. A command switches nothing by itself: the
 * published values change only when the setters are called.
 */
#include "remote/remote_control.h"
#include "time/local_zone.h"

#include "remote/remote_messages.h"

#include <utility>

namespace programmateur {

namespace {

// The leaves of a relay's retained states.
constexpr const char *StateLeaves[] = {"state", "mode", "next"};

} // namespace

RemoteControl::RemoteControl(const MqttSettings &settings, const QString &version, const LocalZone &zone,
                             const MqttTiming &timing, QObject *parent)
    : QObject(parent), id_(settings.id), version_(version), zone_(zone), forget_(settings.forgetDiscovery),
      client_(settings, remoteTopic(settings.id, "availability"), timing) {
    // Both subscriptions are registered before anyone can call start(). The + stands for one topic
    // level, so relay/2/set and relay/1/set both arrive; received() sorts out which of them count.
    client_.addSubscription(topic("set"), false);
    // Every other relay's set topic, in one subscription: each is checked against the relays driven
    // when it comes.
    client_.addSubscription(topic("relay/+/set"), false);
    connect(&client_, &MqttClient::connected, this, &RemoteControl::connected);
    connect(&client_, &MqttClient::messageReceived, this, &RemoteControl::received);
    connect(&client_, &MqttClient::delivered, this, &RemoteControl::delivered);
}

QByteArray RemoteControl::topic(const char *leaf) const {
    return remoteTopic(id_, leaf);
}

QByteArray RemoteControl::topic(int relay, const char *leaf) const {
    return relayTopic(id_, relay, leaf);
}

void RemoteControl::setDrivenRelays(const std::vector<int> &relays) {
    // Relay 1 is in whatever the list says, which is why the loop below starts at 2. A relay
    // listed twice sets the same bit again.
    unsigned driven = 1;
    for (const int relay : relays)
        if (relay >= 1 && relay <= MaxRelays)
            driven |= bitOf(relay);
    const unsigned before = std::exchange(driven_, driven);
    // Example: with relays 1 to 3 driven (binary 111), the list {3} gives driven 101 and removed_
    // 010. A later list {2} gives driven 011 and removed_ 100: the last mask takes relay 2 out
    // again, or connected() would empty its topics although it is driven.
    removed_ = (removed_ | (before & ~driven)) & ~driven;
    const bool connected = client_.state() == MqttState::Connected;
    for (int relay = 2; relay <= MaxRelays; ++relay) {
        const unsigned bit = bitOf(relay);
        if ((before & bit) && !(driven & bit)) {
            // With the values forgotten, the first one set after the relay's return is published
            // even if it equals the last one sent. Without a connection, removed_ leaves the
            // emptying of the topics to connected().
            states_[static_cast<std::size_t>(relay - 1)] = {};
            if (connected)
                remove(relay);
        } else if (!(before & bit) && (driven & bit) && connected) {
            announce(relay);
        }
    }
}

bool RemoteControl::isDriven(int relay) const {
    // The range is tested first, because bitOf() would shift by a negative count for relay 0.
    return relay >= 1 && relay <= MaxRelays && (driven_ & bitOf(relay)) != 0;
}

void RemoteControl::setRelayState(bool on, int relay) {
    publishState(relay, &RelayStates::state, "state",
                 on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF"));
}

void RemoteControl::setMode(OverrideMode mode, int relay) {
    const std::string_view text = overrideModeText(mode);
    publishState(relay, &RelayStates::mode, "mode",
                 QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

void RemoteControl::setNextSwitching(qint64 utcMs, bool on, int relay) {
    publishState(relay, &RelayStates::next, "next", nextSwitchingPayload(zone_, utcMs, on));
}

void RemoteControl::clearNextSwitching(int relay) {
    // Without a time the payload holds two nulls. An empty payload would instead delete the
    // retained message.
    publishState(relay, &RelayStates::next, "next", nextSwitchingPayload(zone_, std::nullopt, false));
}

void RemoteControl::publishEvent(const QString &line) {
    // Not kept: an event that happens while the broker is away is only in the history.
    client_.publish(topic("event"), line.toUtf8(), false);
}

void RemoteControl::publishState(int relay, std::optional<QByteArray> RelayStates::*last, const char *leaf,
                                 const QByteArray &payload) {
    if (!isDriven(relay))
        return;
    std::optional<QByteArray> &kept = states_[static_cast<std::size_t>(relay - 1)].*last;
    // An optional without a value equals no payload, so a relay's first value passes this test.
    if (kept == payload)
        return;
    // Stored whether or not the client is connected, since connected() publishes from here.
    kept = payload;
    client_.publish(topic(relay, leaf), payload, true);
}

void RemoteControl::announce(int relay) {
    if (forget_)
        return;
    for (const DiscoveryConfig &config : discoveryConfigs(id_, version_, relay))
        client_.publish(config.topic, config.payload, true);
}

void RemoteControl::remove(int relay) {
    // An empty retained message removes the kept one; Home Assistant then removes the entity. Under
    // forget, every configuration was removed on connection already.
    if (!forget_)
        for (const DiscoveryConfig &config : discoveryConfigs(id_, version_, relay))
            client_.publish(config.topic, QByteArray(), true);
    // These leaves must stay the ones that the setters and connected() publish, or a retained
    // state would outlast its relay.
    for (const char *leaf : StateLeaves)
        client_.publish(topic(relay, leaf), QByteArray(), true);
}

void RemoteControl::connected() {
    // IDs noted on an earlier connection are dropped, since the removals are all sent again below.
    removals_.clear();
    if (forget_) {
        for (int relay = 1; relay <= MaxRelays; ++relay)
            for (const DiscoveryConfig &config : discoveryConfigs(id_, version_, relay)) {
                const int messageId = client_.publish(config.topic, QByteArray(), true);
                // A negative result is no ID to wait for, and noting it would keep the set from
                // becoming empty.
                if (messageId >= 0)
                    removals_.insert(messageId);
            }
    }
    for (int relay = 1; relay <= MaxRelays; ++relay) {
        if (removed_ & bitOf(relay)) {
            remove(relay);
            continue;
        }
        if (!isDriven(relay))
            continue;
        // Under forget this publishes nothing, but the kept states below still go out.
        announce(relay);
        const RelayStates &states = states_[static_cast<std::size_t>(relay - 1)];
        for (const auto &[last, leaf] :
             {std::pair{&states.state, "state"}, {&states.mode, "mode"}, {&states.next, "next"}})
            if (*last)
                client_.publish(topic(relay, leaf), **last, true);
    }
}

void RemoteControl::received(const QByteArray &messageTopic, const QByteArray &payload, bool retained) {
    int relay = 0;
    // Relay 1 answers to programmateur/ID/set alone, so a message on relay/1/set matches no relay
    // and is dropped without a log line, like one for a number above MaxRelays.
    for (int each = 1; each <= MaxRelays && relay == 0; ++each)
        if (messageTopic == topic(each, "set"))
            relay = each;
    if (relay == 0)
        return;
    if (retained) {
        log(LogPriority::Warning,
            QStringLiteral(
                "MQTT: ignored a retained command on %1: %2; send commands without the retain flag.")
                .arg(QString::fromUtf8(messageTopic), escapedPayload(payload)));
        return;
    }
    if (!isDriven(relay)) {
        log(LogPriority::Warning, QStringLiteral("MQTT: ignored a command on %1: %2; relay %3 is not driven.")
                                      .arg(QString::fromUtf8(messageTopic), escapedPayload(payload))
                                      .arg(relay));
        return;
    }
    const std::optional<OverrideMode> mode = modeOfCommand(payload);
    if (!mode) {
        log(LogPriority::Warning,
            QStringLiteral("MQTT: ignored an unknown command on %1: %2; the commands are %3.")
                .arg(QString::fromUtf8(messageTopic), escapedPayload(payload), commandWords()));
        return;
    }
    emit modeRequested(*mode, relay);
}

void RemoteControl::delivered(int messageId) {
    // The ID is taken out before the set is tested. With 4, 5 and 6 awaited, confirming 5 and 4
    // stops here and 6 goes on to the signal. IDs of other messages are not in the set and stop
    // here too, so an empty set does not raise the signal again.
    if (!removals_.remove(messageId) || !removals_.isEmpty())
        return;
    log(LogPriority::Info, QStringLiteral("MQTT: removed the Home Assistant discovery configurations."));
    emit discoveryRemoved();
}

void RemoteControl::log(LogPriority priority, const QString &line) {
    writeLogLine(priority, line);
}

} // namespace programmateur
