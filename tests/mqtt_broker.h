#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <mutex>

struct mosquitto;
struct mosquitto_message;

namespace programmateur {

// A real mosquitto broker on a free loopback port, with its configuration in a temporary directory.
class TMqttBroker {
public:
    // extraConfig goes into the listener's configuration (a password file, certificates).
    explicit TMqttBroker(QByteArray extraConfig = "allow_anonymous true\n");
    ~TMqttBroker();
    TMqttBroker(const TMqttBroker &) = delete;
    TMqttBroker &operator=(const TMqttBroker &) = delete;

    // Starts the broker and waits until it accepts connections; false with the broker's output otherwise.
    bool Start();
    void Kill();
    void Pause();
    void Resume();

    quint16 Port() const { return port_; }
    QString Path(const QString &name) const { return dir_.filePath(name); }
    QString Output();

private:
    QTemporaryDir dir_;
    quint16 port_ = 0;
    QByteArray extraConfig_;
    QProcess process_;
};

// A second MQTT client, written straight on libmosquitto with its own network thread, that watches and
// feeds the broker in the tests. Waits on it go through QTRY_*, which keeps the test's event loop turning.
class TMqttPeer {
public:
    struct TMessage {
        QByteArray Topic;
        QByteArray Payload;
        bool Retained;
    };

    explicit TMqttPeer(quint16 port);
    ~TMqttPeer();
    TMqttPeer(const TMqttPeer &) = delete;
    TMqttPeer &operator=(const TMqttPeer &) = delete;

    bool Connected() const;
    // Subscribes now and again after each reconnection.
    void Subscribe(const QByteArray &filter);
    // How many subscriptions the broker has confirmed.
    int Subscribed() const;
    void Publish(const QByteArray &topic, const QByteArray &payload, bool retain);
    // How many publications the broker has confirmed.
    int Delivered() const;

    QList<TMessage> Messages() const;
    QList<QByteArray> Payloads(const QByteArray &topic) const;
    // The last message on topic, or an empty topic.
    TMessage Last(const QByteArray &topic) const;

private:
    static void OnConnect(mosquitto *, void *self, int result);
    static void OnSubscribe(mosquitto *, void *self, int, int, const int *);
    static void OnPublish(mosquitto *, void *self, int);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *message);

    mutable std::mutex mutex_;
    mosquitto *mosq_ = nullptr;
    bool connected_ = false;
    QList<QByteArray> filters_;
    int subscribed_ = 0;
    int delivered_ = 0;
    QList<TMessage> messages_;
};

// Measures how regularly a 10 ms timer fires: a call that holds up the event loop shows as a long gap.
class TLoopWatch {
public:
    TLoopWatch();
    qint64 LongestGapMs() const { return longestGapMs_; }
    int Ticks() const { return ticks_; }
    qint64 ElapsedMs() const { return clock_.elapsed(); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastMs_ = 0;
    qint64 longestGapMs_ = 0;
    int ticks_ = 0;
};

} // namespace programmateur
