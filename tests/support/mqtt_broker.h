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
class MqttBroker {
public:
    // extraConfig goes into the listener's configuration (a password file, certificates).
    explicit MqttBroker(QByteArray extraConfig = "allow_anonymous true\n");
    ~MqttBroker();
    MqttBroker(const MqttBroker &) = delete;
    MqttBroker &operator=(const MqttBroker &) = delete;

    // Starts the broker and waits until it accepts connections; false with the broker's output otherwise.
    bool start();
    void kill();
    void pause();
    void resume();

    quint16 port() const { return port_; }
    QString path(const QString &name) const { return dir_.filePath(name); }
    QString output();

private:
    QTemporaryDir dir_;
    quint16 port_ = 0;
    QByteArray extraConfig_;
    QProcess process_;
};

// A second MQTT client, written straight on libmosquitto with its own network thread, that watches and
// feeds the broker in the tests. Waits on it go through QTRY_*, which keeps the test's event loop turning.
class MqttPeer {
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool retained;
    };

    explicit MqttPeer(quint16 port);
    ~MqttPeer();
    MqttPeer(const MqttPeer &) = delete;
    MqttPeer &operator=(const MqttPeer &) = delete;

    bool connected() const;
    // Subscribes now and again after each reconnection.
    void subscribe(const QByteArray &filter);
    // How many subscriptions the broker has confirmed.
    int subscribed() const;
    void publish(const QByteArray &topic, const QByteArray &payload, bool retain);
    // How many publications the broker has confirmed.
    int delivered() const;

    QList<Message> messages() const;
    QList<QByteArray> payloads(const QByteArray &topic) const;
    // The last message on topic, or an empty topic.
    Message last(const QByteArray &topic) const;

private:
    static void onConnect(mosquitto *, void *self, int result);
    static void onSubscribe(mosquitto *, void *self, int, int, const int *);
    static void onPublish(mosquitto *, void *self, int);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    mutable std::mutex mutex_;
    mosquitto *mosq_ = nullptr;
    bool connected_ = false;
    QList<QByteArray> filters_;
    int subscribed_ = 0;
    int delivered_ = 0;
    QList<Message> messages_;
};

// Measures how regularly a 10 ms timer fires: a call that holds up the event loop shows as a long gap.
class LoopWatch {
public:
    LoopWatch();
    qint64 longestGapMs() const { return longestGapMs_; }
    int ticks() const { return ticks_; }
    qint64 elapsedMs() const { return clock_.elapsed(); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastMs_ = 0;
    qint64 longestGapMs_ = 0;
    int ticks_ = 0;
};

} // namespace programmateur
