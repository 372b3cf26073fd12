#pragma once

#include "remote/mqtt_options.h"
#include "system/standard_error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

struct mosquitto;
struct mosquitto_message;
// NOLINTNEXTLINE(bugprone-reserved-identifier): libmosquitto's own name for the type, declared as it does
typedef struct mqtt5__property mosquitto_property;
class QSocketNotifier;

namespace programmateur {

enum class TMqttState {
    Stopped,    // before Start and after Stop
    Connecting, // a connection attempt runs, or the next one waits for its time
    Connected,  // the broker accepted the connection
};

// The client's waits. The defaults suit a broker on a network; tests shorten them.
struct TMqttTiming {
    // The wait after a failed attempt or a lost connection, doubled after each further failure up to
    // MaxRetryMs, and back to FirstRetryMs once a connection is accepted.
    int FirstRetryMs = 1000;
    int MaxRetryMs = 60000;
    // How long the broker may take to accept a connection once the address is known.
    int ConnectTimeoutMs = 30000;
    // The broker ends the connection (and publishes the last will) after 1.5 times this without a word
    // from the client; the client pings it and gives up on it after twice this. At least 5.
    int KeepAliveSeconds = 30;
};

// An MQTT client that runs on the event loop of the thread that created it, with no thread of its own:
// socket notifiers read and write the broker's connection, a timer sends the keep-alives. The broker's
// host name is looked up, and the connection started, on a short-lived thread, so that a slow name
// server never holds up the loop. No call waits for the broker: a broker that stalls or disappears costs
// the caller nothing, and the client keeps trying to reconnect.
//
// While connected the broker holds a last will that sets the availability topic to "offline" (retained);
// each accepted connection sets it to "online" (retained), and Stop sets it to "offline" first.
class TMqttClient : public QObject {
    Q_OBJECT
public:
    TMqttClient(TMqttSettings settings, QByteArray availabilityTopic, TMqttTiming timing = {},
                QObject *parent = nullptr);
    ~TMqttClient() override;
    TMqttClient(const TMqttClient &) = delete;
    TMqttClient &operator=(const TMqttClient &) = delete;

    // Begins to connect, and reconnects whenever the connection fails, until Stop.
    void Start();
    // Sets the availability to "offline", says goodbye to the broker as far as that goes without
    // waiting, and closes the connection.
    void Stop();

    TMqttState State() const { return state_; }
    const TMqttSettings &Settings() const { return settings_; }
    // "host:port", for log lines.
    QString BrokerText() const;

    // Hands a message to the connection (QoS 1) and returns its message ID for Delivered; -1 when not
    // connected, and the message is dropped.
    int Publish(const QByteArray &topic, const QByteArray &payload, bool retain);

    // A topic subscribed on every connection. With retainedToo false, the broker does not send the
    // messages it has kept for the topic, and a message published with the retain flag arrives marked
    // retained.
    void AddSubscription(const QByteArray &topic, bool retainedToo);

signals:
    // A line for the program's log, with its priority: a broker that refuses the credentials or the TLS
    // setup is an error, one that is away a warning, a connection made or ended information. A line never
    // holds the password.
    void LogLine(programmateur::TLogPriority priority, const QString &line);
    void StateChanged(programmateur::TMqttState state);
    // The broker accepted the connection and confirmed the subscriptions, and the availability is sent:
    // publish the states now.
    void Connected();
    // An attempt failed or the connection was lost, with the reason as a sentence.
    void ErrorOccurred(const QString &text);
    void MessageReceived(const QByteArray &topic, const QByteArray &payload, bool retained);
    // The broker confirmed the message that Publish gave this ID.
    void Delivered(int messageId);

private:
    struct TAttempt;
    struct TEvent {
        enum { Connack, Suback, Disconnect, Message, Puback } Kind;
        int Code = 0;
        QByteArray Topic;
        QByteArray Payload;
        bool Retained = false;
        // A subscription's result: the granted QoS, or the broker's reason for refusing it.
        int Reason = 0;
    };
    struct TSubscription {
        QByteArray Topic;
        bool RetainedToo;
    };

    void Attempt();
    void AttemptReturned(const std::shared_ptr<TAttempt> &attempt);
    void AfterCall(int result, int errorNumber);
    void HandleEvents();
    void Accepted();
    void Subscribe(const TSubscription &subscription);
    void Subscribed(int messageId, int reason);
    void Ready();
    QString SessionFailure(const QString &reason) const;
    void Fail(const QString &text, TLogPriority priority = TLogPriority::Warning);
    void SayGoodbye();
    void TearDown();
    void UpdateWriteNotifier();
    void SetState(TMqttState state);
    QString ResultText(int result, int errorNumber);
    void Log(TLogPriority priority, const QString &line);

    static void OnConnect(mosquitto *, void *self, int reason, int flags, const mosquitto_property *);
    static void OnSubscribe(mosquitto *, void *self, int messageId, int count, const int *granted,
                            const mosquitto_property *);
    static void OnDisconnect(mosquitto *, void *self, int reason, const mosquitto_property *);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *message,
                          const mosquitto_property *);
    static void OnPublish(mosquitto *, void *self, int messageId, int reason, const mosquitto_property *);
    static void OnLog(mosquitto *, void *self, int level, const char *text);
    static void OnAttemptLog(mosquitto *, void *attempt, int level, const char *text);

    TMqttSettings settings_;
    QByteArray availabilityTopic_;
    TMqttTiming timing_;
    QByteArray clientId_;
    TMqttState state_ = TMqttState::Stopped;
    // The broker accepted this session's connection; it is Connected once it confirmed the subscriptions.
    bool accepted_ = false;
    // The connection of this session, owned here once the attempt's thread has handed it back.
    mosquitto *mosq_ = nullptr;
    // Counts the sessions, so that work meant for an ended one is dropped.
    quint64 session_ = 0;
    std::shared_ptr<TAttempt> attempt_;
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
    // What the library reported during one call, handled once the call has returned.
    std::vector<TEvent> events_;
    // The library's error messages during this session, such as why a certificate was refused.
    QStringList libraryErrors_;
    QTimer keepAlive_;
    QTimer retry_;
    QTimer connectTimeout_;
    int retryDelayMs_ = 0;
    QList<TSubscription> subscriptions_;
    // The subscriptions of this session that the broker has yet to confirm, by message ID.
    QHash<int, QByteArray> pendingSubscriptions_;
    // The last failure written to the log since the last accepted connection: a broker that stays away
    // does not fill the log with the same line.
    QString lastLoggedFailure_;
};

} // namespace programmateur
