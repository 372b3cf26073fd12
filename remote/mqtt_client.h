#pragma once

#include "remote/mqtt_options.h"
#include "system/log.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

struct mosquitto;
struct mosquitto_message;
// NOLINTNEXTLINE(bugprone-reserved-identifier): libmosquitto's own name for the type, declared as it does
typedef struct mqtt5__property mosquitto_property;
class QSocketNotifier;

namespace programmateur {

enum class MqttState {
    Stopped,    // before start() and after stop()
    Connecting, // a connection attempt runs, or the next one waits for its time
    Connected,  // the broker accepted the connection
};

// The client's waits. The defaults suit a broker on a network; tests shorten them.
struct MqttTiming {
    // The wait after a failed attempt or a lost connection, doubled after each further failure up to
    // maxRetryMs, and back to firstRetryMs once a connection is accepted.
    int firstRetryMs = 1000;
    int maxRetryMs = 60000;
    // How long the broker may take to accept a connection once its port is connected to (and, over
    // TLS, its certificate checked) on the attempt's thread.
    int connectTimeoutMs = 30000;
    // The broker ends the connection (and publishes the last will) after 1.5 times this without a word
    // from the client; the client pings it and gives up on it after twice this. At least 5.
    int keepAliveSeconds = 30;
    // The wait after the broker gave the connection to another client of the same ID, doubled from
    // firstRetryMs after each further takeover up to this, so that the two stop taking the connection
    // from each other every second.
    int maxTakeoverRetryMs = 300000;
};

// An MQTT client that runs on the event loop of the thread that created it, with no thread of its own:
// socket notifiers read and write the broker's connection, a timer sends the keep-alives. The broker's
// host name is looked up, and its port connected to, on a short-lived thread, so that a slow name
// server or network never holds up the loop. No call waits for the broker: a broker that stalls or disappears
// costs the caller nothing, and the client keeps trying to reconnect. Each failure is emitted as
// errorOccurred, and written to the log unless it repeats the last one logged since the last accepted
// connection.
//
// Another client that connects with the same client ID takes the connection over, and the broker closes
// this one soon after each connection: the client says so once and tries again at growing intervals
// (MqttTiming::maxTakeoverRetryMs) while it goes on.
//
// While connected the broker holds a last will that sets the availability topic to "offline" (retained);
// each accepted connection sets it to "online" (retained), and stop() sets it to "offline" first.
class MqttClient : public QObject {
    Q_OBJECT
public:
    MqttClient(MqttSettings settings, QByteArray availabilityTopic, MqttTiming timing = {},
               QObject *parent = nullptr);
    ~MqttClient() override;
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Begins to connect, and reconnects whenever the connection fails, until stop().
    void start();
    // Sets the availability to "offline", says goodbye to the broker as far as that goes without
    // waiting, and closes the connection.
    void stop();

    // The largest packet the broker may send: it drops a longer message instead. A command is a few
    // bytes; a message of many megabytes would cost that much memory before it could be refused.
    static constexpr std::uint32_t MaxPacketBytes = 64 * 1024;

    MqttState state() const { return state_; }
    const MqttSettings &settings() const { return settings_; }
    // "host:port", for log lines.
    QString brokerText() const;

    // Hands a message to the connection (QoS 1) and returns its message ID for delivered(); -1 when not
    // connected, and the message is dropped.
    int publish(const QByteArray &topic, const QByteArray &payload, bool retain);

    // A topic subscribed on every connection. With retainedToo false, the broker does not send the
    // messages it has kept for the topic, and a message published with the retain flag arrives marked
    // retained.
    void addSubscription(const QByteArray &topic, bool retainedToo);

signals:
    void stateChanged(programmateur::MqttState state);
    // The broker accepted the connection and confirmed the subscriptions, and the availability is sent:
    // publish the states now.
    void connected();
    // An attempt failed or the connection was lost, with the reason as a sentence.
    void errorOccurred(const QString &text);
    void messageReceived(const QByteArray &topic, const QByteArray &payload, bool retained);
    // The broker confirmed the message that publish() gave this ID.
    void delivered(int messageId);

private:
    struct Attempt;
    // What the library reported from one of its callbacks.
    struct Event {
        enum class Kind { Connack, Suback, Disconnect, Message, Puback };
        Kind kind;
        int code = 0;
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
        // A subscription's result: the granted QoS, or the broker's reason for refusing it.
        int reason = 0;
    };
    struct Subscription {
        QByteArray topic;
        bool retainedToo;
    };

    void attempt();
    void attemptReturned(const std::shared_ptr<Attempt> &attempt);
    void afterCall(int result, int errorNumber);
    void handleEvents();
    void accepted();
    void subscribe(const Subscription &subscription);
    void subscribed(int messageId, int reason);
    void ready();
    QString sessionFailure(const QString &reason) const;
    void fail(const QString &text, LogPriority priority = LogPriority::Warning);
    // The session ended with code, the library's result or the broker's reason, as text says.
    void ended(int code, const QString &text);
    void retryAfter(int delayMs);
    void sayGoodbye();
    void tearDown();
    void updateWriteNotifier();
    void setState(MqttState state);
    QString resultText(int result, int errorNumber);
    void log(LogPriority priority, const QString &line);

    static void onConnect(mosquitto *, void *self, int reason, int flags, const mosquitto_property *);
    static void onSubscribe(mosquitto *, void *self, int messageId, int count, const int *granted,
                            const mosquitto_property *);
    static void onDisconnect(mosquitto *, void *self, int reason, const mosquitto_property *);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message,
                          const mosquitto_property *);
    static void onPublish(mosquitto *, void *self, int messageId, int reason, const mosquitto_property *);
    static void onLog(mosquitto *, void *self, int level, const char *text);
    static void onAttemptLog(mosquitto *, void *attempt, int level, const char *text);

    MqttSettings settings_;
    QByteArray availabilityTopic_;
    MqttTiming timing_;
    QByteArray clientId_;
    MqttState state_ = MqttState::Stopped;
    // The broker accepted this session's connection; it is Connected once it confirmed the subscriptions.
    bool accepted_ = false;
    // The connection of this session, owned here once the attempt's thread has handed it back.
    mosquitto *mosq_ = nullptr;
    // Counts the sessions, so that work meant for an ended one is dropped.
    quint64 session_ = 0;
    std::shared_ptr<Attempt> attempt_;
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
    // What the library reported during one call, handled once the call has returned.
    std::vector<Event> events_;
    // The library's error messages during this session, such as why a certificate was refused.
    QStringList libraryErrors_;
    QTimer keepAlive_;
    QTimer retry_;
    QTimer connectTimeout_;
    int retryDelayMs_ = 0;
    // A takeover: the broker ends the connection to give the client ID to another client. A connection
    // it closed within twice the wait before it, plus TakeoverSlackMs, of being accepted is taken for
    // one: the other client came back after its own wait, as long as this one's.
    static constexpr int TakeoverSlackMs = 1000;
    QElapsedTimer acceptedAt_;
    // Since the start or the last failure of another kind: the wait after the next takeover, how many
    // connections the broker closed soon, and whether the takeovers were logged.
    int takeoverDelayMs_ = 0;
    int closedSoon_ = 0;
    bool takeoverLogged_ = false;
    QList<Subscription> subscriptions_;
    // The subscriptions of this session that the broker has yet to confirm, by message ID.
    QHash<int, QByteArray> pendingSubscriptions_;
    // The last failure written to the log since the last accepted connection: a broker that stays away
    // does not fill the log with the same line.
    QString lastLoggedFailure_;
};

} // namespace programmateur
