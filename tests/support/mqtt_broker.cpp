/*
 * Runs a mosquitto process, exchanges messages with it through a libmosquitto client and times the
 * event loop. The broker's port is chosen at construction; start() then writes the configuration,
 * launches the process and tries the port until a connection succeeds. The client's callbacks run
 * on the library's network thread and record what arrives under a mutex, and the getters take the
 * same mutex and return copies. The loop watch takes no lock, as its timer ticks in the event loop
 * of the thread that created it.
 */
#include "tests/support/mqtt_broker.h"

#include <QFile>
#include <QThread>

#include <mosquitto.h>

#include <algorithm>
#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace programmateur {

namespace {

// A loopback TCP port that nothing listens on right now.
quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    // With port 0 the kernel picks a free port at the bind, and getsockname reads it back; if
    // either call fails, the result is 0.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

} // namespace

MqttBroker::MqttBroker(QByteArray extraConfig) : port_(freePort()), extraConfig_(std::move(extraConfig)) {
    // The configuration sends the log to standard error; merging the channels brings it into what
    // output() reads.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // The configuration names its files relative to the directory.
    process_.setWorkingDirectory(dir_.path());
}

MqttBroker::~MqttBroker() {
    kill();
}

bool MqttBroker::start() {
    // Run as the user running the test, so that the broker can read the files of the test's directory.
    const passwd *user = ::getpwuid(::geteuid());
    QFile config(path(QStringLiteral("mosquitto.conf")));
    if (!user || !config.open(QIODevice::WriteOnly))
        return false;
    // extraConfig_ has to end with a line break, because the next setting follows it directly.
    config.write("listener " + QByteArray::number(port_) + " 127.0.0.1\n" + extraConfig_ +
                 "persistence false\n"
                 "user " +
                 QByteArray(user->pw_name) +
                 "\n"
                 "log_dest stderr\n"
                 "log_type error\n"
                 "log_type warning\n"
                 "log_type notice\n");
    // Writes out the buffered text before the broker reads the file.
    config.close();
    process_.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config.fileName()});
    if (!process_.waitForStarted(5000))
        return false;
    // At most 250 attempts with 20 ms between them, so about five seconds before it gives up.
    for (int i = 0; i < 250; ++i) {
        if (process_.state() != QProcess::Running)
            return false;
        if (accepts(port_))
            return true;
        QThread::msleep(20);
    }
    return false;
}

// Returns once the process has ended or after five seconds. SIGKILL also ends a paused broker, and
// leaves it no chance to say goodbye to its clients.
void MqttBroker::kill() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

// A stopped broker keeps its sockets open but answers nothing, whereas kill() makes the system
// close them. Needs a running process: processId() is 0 otherwise, which would signal the caller's
// own process group.
void MqttBroker::pause() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP);
}

void MqttBroker::resume() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
}

// Takes what it returns out of the buffer, so a second call gives only newer output.
QString MqttBroker::output() {
    return QString::fromLocal8Bit(process_.readAll());
}

MqttPeer::MqttPeer(quint16 port) {
    mosquitto_lib_init();
    // Without an id the library generates one, which requires the clean session; this comes back
    // to the callbacks as self.
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(mosq_, &MqttPeer::onConnect);
    mosquitto_subscribe_callback_set(mosq_, &MqttPeer::onSubscribe);
    mosquitto_publish_callback_set(mosq_, &MqttPeer::onPublish);
    mosquitto_message_callback_set(mosq_, &MqttPeer::onMessage);
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    // Does not wait for the connection: the network thread started next makes it, and connected()
    // turns true later. The callbacks are set by then, so none is missed.
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 60);
    mosquitto_loop_start(mosq_);
}

MqttPeer::~MqttPeer() {
    // The order matters: the disconnection lets the network thread finish, the stop waits for it,
    // and only then can the client that the thread uses be destroyed.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

bool MqttPeer::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

void MqttPeer::subscribe(const QByteArray &filter) {
    bool connected = false;
    {
        // Storing the filter and reading the state under one lock leaves no gap around the first
        // connection: either it is already made and the filter is sent below, or onConnect finds
        // it in filters_.
        std::lock_guard lock(mutex_);
        filters_.append(filter);
        connected = connected_;
    }
    if (connected)
        mosquitto_subscribe(mosq_, nullptr, filter.constData(), 1);
}

int MqttPeer::subscribed() const {
    std::lock_guard lock(mutex_);
    return subscribed_;
}

// Quality of service 1 makes the broker acknowledge the message, which leads to onPublish and the
// count in delivered().
void MqttPeer::publish(const QByteArray &topic, const QByteArray &payload, bool retain) {
    mosquitto_publish(mosq_, nullptr, topic.constData(), static_cast<int>(payload.size()),
                      payload.constData(), 1, retain);
}

int MqttPeer::delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

QList<MqttPeer::Message> MqttPeer::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

QList<QByteArray> MqttPeer::payloads(const QByteArray &topic) const {
    QList<QByteArray> payloads;
    for (const Message &message : messages())
        if (message.topic == topic)
            payloads.append(message.payload);
    return payloads;
}

MqttPeer::Message MqttPeer::last(const QByteArray &topic) const {
    const QList<Message> all = messages();
    // Searches from the newest message back, in one copy of the list, so that messages arriving
    // meanwhile do not disturb the iterators.
    const auto last = std::find_if(all.rbegin(), all.rend(),
                                   [&](const Message &message) { return message.topic == topic; });
    return last == all.rend() ? Message{{}, {}, false} : *last;
}

void MqttPeer::onConnect(mosquitto *mosq, void *self, int result) {
    auto *peer = static_cast<MqttPeer *>(self);
    QList<QByteArray> filters;
    {
        std::lock_guard lock(peer->mutex_);
        peer->connected_ = result == 0;
        // Copied so that the mutex is not held during the library calls. A clean session starts
        // without subscriptions, hence all filters are sent again.
        filters = peer->filters_;
    }
    for (const QByteArray &filter : filters)
        mosquitto_subscribe(mosq, nullptr, filter.constData(), 1);
}

void MqttPeer::onSubscribe(mosquitto *, void *self, int, int, const int *) {
    auto *peer = static_cast<MqttPeer *>(self);
    std::lock_guard lock(peer->mutex_);
    // Counts confirmations, not filters: one filter confirmed on two connections gives 2.
    ++peer->subscribed_;
}

void MqttPeer::onPublish(mosquitto *, void *self, int) {
    auto *peer = static_cast<MqttPeer *>(self);
    std::lock_guard lock(peer->mutex_);
    ++peer->delivered_;
}

void MqttPeer::onMessage(mosquitto *, void *self, const mosquitto_message *message) {
    auto *peer = static_cast<MqttPeer *>(self);
    std::lock_guard lock(peer->mutex_);
    // The library frees the message after the callback, so topic and payload are copied; the
    // payload goes by its length and may contain zero bytes.
    peer->messages_.append({QByteArray(message->topic),
                            QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                            message->retain});
}

LoopWatch::LoopWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    timer_.callOnTimeout([this] {
        const qint64 now = clock_.elapsed();
        // A gap is known only at the tick that ends it: ticks at 50 and 250 ms give 200. The first
        // one counts from the start of the clock.
        longestGapMs_ = std::max(longestGapMs_, now - lastMs_);
        lastMs_ = now;
        ++ticks_;
    });
    clock_.start();
    timer_.start();
}

} // namespace programmateur
