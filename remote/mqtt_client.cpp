#include "remote/mqtt_client.h"

#include "remote/mosquitto_library.h"

#include <QFile>
#include <QMetaObject>
#include <QSocketNotifier>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <netdb.h>

namespace programmateur {

namespace {

constexpr int Qos = 1;
const QByteArray Online = QByteArrayLiteral("online");
const QByteArray Offline = QByteArrayLiteral("offline");

// The library's functions, loaded by start(): every connection, and so every call, comes after it.
const MosquittoLibrary &lib() {
    return *mosquittoLibrary();
}

QString textOf(const char *text) {
    return QString::fromLocal8Bit(text ? text : "");
}

// A reason from the library, without its full stop, to go inside a sentence.
QString reasonOf(const char *text) {
    QString reason = textOf(text);
    if (reason.endsWith(u'.'))
        reason.chop(1);
    return reason;
}

// The system's text for an error number, to go inside a sentence: "connection refused".
QString errnoText(int errorNumber) {
    QString text = textOf(std::strerror(errorNumber));
    // Only the capital of a sentence is lowered, not one of a name such as "TLS".
    if (text.size() > 1 && text[0].isUpper() && text[1].isLower())
        text[0] = text[0].toLower();
    return text;
}

} // namespace

// One connection attempt, shared with the thread that looks up the broker and starts the connection.
// The client hands the configured connection over, takes it back with the result, and abandons the
// attempt when it is stopped or destroyed first; the thread then destroys the connection itself.
struct MqttClient::Attempt {
    std::mutex mutex;
    MqttClient *client = nullptr;
    mosquitto *mosq = nullptr;
    int result = MOSQ_ERR_SUCCESS;
    int errorNumber = 0;
    // The library's error messages while the thread has the connection, such as why a certificate
    // was refused when the broker answered at once.
    QStringList errors;

    ~Attempt() {
        if (mosq)
            lib().mosquitto_destroy(mosq);
    }
};

MqttClient::MqttClient(MqttSettings settings, QByteArray availabilityTopic, MqttTiming timing,
                       QObject *parent)
    : QObject(parent), settings_(std::move(settings)), availabilityTopic_(std::move(availabilityTopic)),
      timing_(timing), clientId_(QByteArrayLiteral("programmateur-") + settings_.id.toUtf8()) {
    timing_.firstRetryMs = std::max(timing_.firstRetryMs, 1);
    timing_.maxRetryMs = std::max(timing_.maxRetryMs, timing_.firstRetryMs);
    timing_.keepAliveSeconds = std::max(timing_.keepAliveSeconds, 5);
    timing_.maxTakeoverRetryMs = std::max(timing_.maxTakeoverRetryMs, timing_.firstRetryMs);
    retryDelayMs_ = timing_.firstRetryMs;
    takeoverDelayMs_ = timing_.firstRetryMs;
    // The library's keep-alive and retry work wants a call about once a second.
    keepAlive_.setInterval(1000);
    keepAlive_.callOnTimeout(this, [this] {
        if (!mosq_)
            return;
        const int result = lib().mosquitto_loop_misc(mosq_);
        afterCall(result, errno);
    });
    retry_.setSingleShot(true);
    retry_.callOnTimeout(this, &MqttClient::attempt);
    connectTimeout_.setSingleShot(true);
    connectTimeout_.callOnTimeout(this, [this] {
        fail(QStringLiteral("%1 gave no answer within %2 s")
                 .arg(brokerText())
                 .arg(timing_.connectTimeoutMs / 1000.0));
    });
}

MqttClient::~MqttClient() {
    sayGoodbye();
    tearDown();
}

QString MqttClient::brokerText() const {
    const QString host =
        settings_.broker.host.contains(u':') ? u'[' + settings_.broker.host + u']' : settings_.broker.host;
    return host + u':' + QString::number(settings_.broker.port);
}

void MqttClient::start() {
    if (state_ != MqttState::Stopped)
        return;
    QString libraryError;
    if (!mosquittoLibrary(&libraryError)) {
        log(LogPriority::Error, QStringLiteral("MQTT: %1; the remote control is off.").arg(libraryError));
        return;
    }
    log(LogPriority::Info,
        QStringLiteral("MQTT: connecting to %1%2 as %3.")
            .arg(settings_.broker.tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://"), brokerText(),
                 QString::fromUtf8(clientId_)));
    retryDelayMs_ = timing_.firstRetryMs;
    takeoverDelayMs_ = timing_.firstRetryMs;
    takeoverLogged_ = false;
    closedSoon_ = 0;
    lastLoggedFailure_.clear();
    setState(MqttState::Connecting);
    attempt();
}

void MqttClient::stop() {
    if (state_ == MqttState::Stopped)
        return;
    sayGoodbye();
    tearDown();
    retry_.stop();
    log(LogPriority::Info, QStringLiteral("MQTT: disconnected from %1.").arg(brokerText()));
    setState(MqttState::Stopped);
}

void MqttClient::sayGoodbye() {
    if (!accepted_ || !mosq_)
        return;
    // A clean goodbye keeps the broker from publishing the last will: say "offline" here. Both go out
    // now if the connection takes them; otherwise the connection closes without them and the broker
    // publishes the will.
    publish(availabilityTopic_, Offline, true);
    lib().mosquitto_disconnect(mosq_);
}

int MqttClient::publish(const QByteArray &topic, const QByteArray &payload, bool retain) {
    if (!accepted_ || !mosq_)
        return -1;
    int messageId = -1;
    const int result =
        lib().mosquitto_publish(mosq_, &messageId, topic.constData(), static_cast<int>(payload.size()),
                                payload.constData(), Qos, retain);
    const int errorNumber = errno;
    if (result == MOSQ_ERR_SUCCESS) {
        updateWriteNotifier();
        return messageId;
    }
    if (result == MOSQ_ERR_NO_CONN || result == MOSQ_ERR_CONN_LOST || result == MOSQ_ERR_ERRNO) {
        // The caller may be in the middle of anything: the connection is taken down once it returns.
        const QString text = sessionFailure(resultText(result, errorNumber));
        QMetaObject::invokeMethod(
            this,
            [this, session = session_, text] {
                if (session == session_)
                    fail(text);
            },
            Qt::QueuedConnection);
    } else {
        log(LogPriority::Warning, QStringLiteral("MQTT: could not publish on %1: %2.")
                                      .arg(QString::fromUtf8(topic), resultText(result, errorNumber)));
    }
    return -1;
}

void MqttClient::addSubscription(const QByteArray &topic, bool retainedToo) {
    subscriptions_.append({topic, retainedToo});
    if (accepted_ && mosq_) {
        subscribe(subscriptions_.last());
        updateWriteNotifier();
    }
}

void MqttClient::attempt() {
    ++session_;
    events_.clear();
    mosquitto *mosq = lib().mosquitto_new(clientId_.constData(), true, nullptr);
    if (!mosq) {
        fail(QStringLiteral("could not set up a connection: %1").arg(errnoText(errno)));
        return;
    }
    lib().mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    lib().mosquitto_will_set(mosq, availabilityTopic_.constData(), static_cast<int>(Offline.size()),
                             Offline.constData(), Qos, true);
    if (settings_.credentials) {
        const MqttCredentials &credentials = *settings_.credentials;
        lib().mosquitto_username_pw_set(mosq, credentials.user.constData(),
                                        credentials.hasPassword ? credentials.password.constData() : nullptr);
    }
    if (settings_.broker.tls) {
        int result = MOSQ_ERR_SUCCESS;
        if (settings_.caFile.isEmpty())
            result = lib().mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else
            result = lib().mosquitto_tls_set(mosq, QFile::encodeName(settings_.caFile).constData(), nullptr,
                                             nullptr, nullptr, nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            lib().mosquitto_destroy(mosq);
            fail(QStringLiteral("could not set up TLS with the certificate authorities of %1: %2")
                     .arg(settings_.caFile.isEmpty() ? QStringLiteral("the system") : settings_.caFile,
                          reasonOf(lib().mosquitto_strerror(result))),
                 LogPriority::Error);
            return;
        }
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->client = this;
    attempt->mosq = mosq;
    lib().mosquitto_user_data_set(mosq, attempt.get());
    lib().mosquitto_log_callback_set(mosq, &MqttClient::onAttemptLog);
    // Marked as driven by another thread, the connection only queues its CONNECT: it goes out from here
    // once the connection is back. An attempt abandoned meanwhile never begins a session, so it neither
    // takes over the client ID of a newer connection nor leaves a last will.
    lib().mosquitto_threaded_set(mosq, true);
    attempt_ = attempt;
    const QByteArray host = settings_.broker.host.toUtf8();
    const int port = settings_.broker.port;
    const int keepAlive = timing_.keepAliveSeconds;
    try {
        // Until the connection is back here, the thread calls nothing of ours but onAttemptLog.
        std::thread([attempt, host, port, keepAlive] {
            // The connection is this thread's until it hands the result over; the lookup and the
            // connection to the broker's port may take long. The broker is told the largest packet
            // taken: it drops a longer message rather than pass it on to be read whole and refused.
            mosquitto_property *properties = nullptr;
            int result = lib().mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                                            MaxPacketBytes);
            if (result == MOSQ_ERR_SUCCESS)
                result = lib().mosquitto_connect_bind_v5(attempt->mosq, host.constData(), port, keepAlive,
                                                         nullptr, properties);
            const int errorNumber = errno;
            lib().mosquitto_property_free_all(&properties);
            std::lock_guard lock(attempt->mutex);
            attempt->result = result;
            attempt->errorNumber = errorNumber;
            if (attempt->client)
                QMetaObject::invokeMethod(
                    attempt->client,
                    [client = attempt->client, attempt] { client->attemptReturned(attempt); },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error &error) {
        attempt_.reset();
        fail(QStringLiteral("could not start a connection: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

void MqttClient::attemptReturned(const std::shared_ptr<Attempt> &attempt) {
    if (attempt != attempt_)
        return;
    int result = 0;
    int errorNumber = 0;
    {
        std::lock_guard lock(attempt->mutex);
        mosq_ = std::exchange(attempt->mosq, nullptr);
        result = attempt->result;
        errorNumber = attempt->errorNumber;
        libraryErrors_ = attempt->errors;
    }
    attempt_.reset();
    lib().mosquitto_threaded_set(mosq_, false);
    lib().mosquitto_log_callback_set(mosq_, &MqttClient::onLog);
    lib().mosquitto_user_data_set(mosq_, this);
    if (result != MOSQ_ERR_SUCCESS) {
        ended(result, sessionFailure(resultText(result, errorNumber)));
        return;
    }
    lib().mosquitto_connect_v5_callback_set(mosq_, &MqttClient::onConnect);
    lib().mosquitto_subscribe_v5_callback_set(mosq_, &MqttClient::onSubscribe);
    lib().mosquitto_disconnect_v5_callback_set(mosq_, &MqttClient::onDisconnect);
    lib().mosquitto_message_v5_callback_set(mosq_, &MqttClient::onMessage);
    lib().mosquitto_publish_v5_callback_set(mosq_, &MqttClient::onPublish);
    const int socket = lib().mosquitto_socket(mosq_);
    readNotifier_ = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
        const int readResult = lib().mosquitto_loop_read(mosq_, 1);
        afterCall(readResult, errno);
    });
    writeNotifier_ = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] {
        const int writeResult = lib().mosquitto_loop_write(mosq_, 1);
        afterCall(writeResult, errno);
    });
    keepAlive_.start();
    connectTimeout_.start(timing_.connectTimeoutMs);
    updateWriteNotifier();
}

void MqttClient::afterCall(int result, int errorNumber) {
    const quint64 session = session_;
    handleEvents();
    if (session != session_ || !mosq_)
        return;
    if (result != MOSQ_ERR_SUCCESS) {
        ended(result, sessionFailure(resultText(result, errorNumber)));
        return;
    }
    if (lib().mosquitto_socket(mosq_) < 0) {
        fail(sessionFailure(QStringLiteral("the connection was closed")));
        return;
    }
    updateWriteNotifier();
}

QString MqttClient::sessionFailure(const QString &reason) const {
    QString text = state_ == MqttState::Connected ? QStringLiteral("lost the connection to %1: %2")
                                                  : QStringLiteral("could not connect to %1: %2");
    text = text.arg(brokerText(), reason);
    if (!libraryErrors_.isEmpty())
        text += QStringLiteral(" (") + libraryErrors_.join(QStringLiteral("; ")) + u')';
    return text;
}

void MqttClient::handleEvents() {
    const quint64 session = session_;
    const std::vector<Event> events = std::exchange(events_, {});
    for (const Event &event : events) {
        if (session != session_)
            return;
        switch (event.kind) {
        case Event::Kind::Suback:
            subscribed(event.code, event.reason);
            break;
        case Event::Kind::Connack:
            if (event.code == 0)
                accepted();
            else {
                const bool credentials =
                    event.code == MQTT_RC_BAD_USERNAME_OR_PASSWORD || event.code == MQTT_RC_NOT_AUTHORIZED;
                // Trying again will not help until a person changes the credentials.
                fail(QStringLiteral("%1 refused the connection: %2%3")
                         .arg(brokerText(), reasonOf(lib().mosquitto_reason_string(event.code)),
                              credentials ? QStringLiteral("; check the user name and password") : QString()),
                     credentials ? LogPriority::Error : LogPriority::Warning);
            }
            break;
        case Event::Kind::Disconnect: {
            // The library reports its own failures and the broker's reasons for ending a connection
            // with the same argument; the broker's reasons are 128 and above.
            const QString reason = event.code >= 128 ? reasonOf(lib().mosquitto_reason_string(event.code))
                                                     : resultText(event.code, 0);
            ended(event.code, sessionFailure(reason));
            break;
        }
        case Event::Kind::Message:
            emit messageReceived(event.topic, event.payload, event.retained);
            break;
        case Event::Kind::Puback:
            emit delivered(event.code);
            break;
        }
    }
}

void MqttClient::accepted() {
    accepted_ = true;
    acceptedAt_.start();
    retryDelayMs_ = timing_.firstRetryMs;
    publish(availabilityTopic_, Online, true);
    for (const Subscription &subscription : std::as_const(subscriptions_))
        subscribe(subscription);
    if (pendingSubscriptions_.isEmpty())
        ready();
}

void MqttClient::subscribe(const Subscription &subscription) {
    const int options =
        subscription.retainedToo ? 0 : MQTT_SUB_OPT_RETAIN_AS_PUBLISHED | MQTT_SUB_OPT_SEND_RETAIN_NEVER;
    int messageId = 0;
    if (lib().mosquitto_subscribe_v5(mosq_, &messageId, subscription.topic.constData(), Qos, options,
                                     nullptr) == MOSQ_ERR_SUCCESS)
        pendingSubscriptions_.insert(messageId, subscription.topic);
}

void MqttClient::subscribed(int messageId, int reason) {
    const auto pending = pendingSubscriptions_.constFind(messageId);
    if (pending == pendingSubscriptions_.cend())
        return;
    // The connection goes on without it: the client still publishes.
    if (reason >= 0x80)
        log(LogPriority::Warning, QStringLiteral("MQTT: %1 refused the subscription to %2: %3.")
                                      .arg(brokerText(), QString::fromUtf8(*pending),
                                           reasonOf(lib().mosquitto_reason_string(reason))));
    pendingSubscriptions_.erase(pending);
    if (pendingSubscriptions_.isEmpty() && state_ != MqttState::Connected)
        ready();
}

void MqttClient::ready() {
    connectTimeout_.stop();
    lastLoggedFailure_.clear();
    log(LogPriority::Info, QStringLiteral("MQTT: connected to %1.").arg(brokerText()));
    const quint64 session = session_;
    setState(MqttState::Connected);
    if (session == session_)
        emit connected();
}

void MqttClient::fail(const QString &text, LogPriority priority) {
    const int delay = retryDelayMs_;
    retryDelayMs_ = std::min(retryDelayMs_ * 2, timing_.maxRetryMs);
    // A failure of another kind ends a run of takeovers: the next one is news again.
    takeoverDelayMs_ = timing_.firstRetryMs;
    takeoverLogged_ = false;
    closedSoon_ = 0;
    if (text != lastLoggedFailure_) {
        log(priority, QStringLiteral("MQTT: %1; trying again in %2 s.").arg(text).arg(delay / 1000.0));
        lastLoggedFailure_ = text;
    }
    retryAfter(delay);
    emit errorOccurred(text);
}

void MqttClient::ended(int code, const QString &text) {
    // The broker gives a client ID's connection to the client that connects last and closes the other
    // one, with reason 0x8E or without a word. A connection it closes soon after accepting it may be
    // that; when it happens twice in a row, or with that reason, it is.
    const bool certain = code == MQTT_RC_SESSION_TAKEN_OVER;
    const bool soon = accepted_ && code == MOSQ_ERR_CONN_LOST &&
                      acceptedAt_.elapsed() < 2 * qint64(takeoverDelayMs_) + TakeoverSlackMs;
    if (!certain && !soon) {
        // Trying again will not help a refused certificate until a person changes one.
        fail(text, code == MOSQ_ERR_TLS ? LogPriority::Error : LogPriority::Warning);
        return;
    }
    // The broker accepts each connection, which resets the usual wait: the takeovers have their own.
    const int delay = takeoverDelayMs_;
    takeoverDelayMs_ = std::min(takeoverDelayMs_ * 2, timing_.maxTakeoverRetryMs);
    ++closedSoon_;
    QString reason = text;
    if (certain || closedSoon_ >= 2) {
        reason = QStringLiteral("another client uses %1").arg(QString::fromUtf8(clientId_));
        if (!takeoverLogged_) {
            log(LogPriority::Error,
                QStringLiteral("MQTT: %1 on %2 and the broker gave it the connection; give each program "
                               "its own --mqtt-id. Trying again in %3 s, then at intervals doubling up to "
                               "%4 s while it does.")
                    .arg(reason, brokerText())
                    .arg(delay / 1000.0)
                    .arg(timing_.maxTakeoverRetryMs / 1000.0));
            takeoverLogged_ = true;
        }
    } else if (text != lastLoggedFailure_) {
        log(LogPriority::Warning,
            QStringLiteral("MQTT: %1; trying again in %2 s.").arg(text).arg(delay / 1000.0));
        lastLoggedFailure_ = text;
    }
    retryAfter(delay);
    emit errorOccurred(reason);
}

void MqttClient::retryAfter(int delayMs) {
    const bool wasConnected = state_ == MqttState::Connected;
    tearDown();
    retry_.start(delayMs);
    if (wasConnected)
        setState(MqttState::Connecting);
}

void MqttClient::tearDown() {
    ++session_;
    accepted_ = false;
    pendingSubscriptions_.clear();
    events_.clear();
    libraryErrors_.clear();
    keepAlive_.stop();
    connectTimeout_.stop();
    // Deleted later: the notifier may be the one whose signal runs now. Disabled at once, since the
    // socket closes with the connection.
    for (QSocketNotifier **notifier : {&readNotifier_, &writeNotifier_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    if (mosq_) {
        lib().mosquitto_destroy(std::exchange(mosq_, nullptr));
    }
    if (attempt_) {
        std::lock_guard lock(attempt_->mutex);
        attempt_->client = nullptr;
    }
    attempt_.reset();
}

void MqttClient::updateWriteNotifier() {
    if (writeNotifier_ && mosq_)
        writeNotifier_->setEnabled(lib().mosquitto_want_write(mosq_));
}

void MqttClient::setState(MqttState state) {
    if (state == state_)
        return;
    state_ = state;
    emit stateChanged(state);
}

QString MqttClient::resultText(int result, int errorNumber) {
    // The library reports some failures of the system's calls after errno was set back to 0: "Success"
    // would be no reason at all.
    if (result == MOSQ_ERR_ERRNO)
        return errorNumber != 0 ? errnoText(errorNumber) : QStringLiteral("the connection failed");
    if (result == MOSQ_ERR_EAI)
        return textOf(gai_strerror(errorNumber));
    // The library has no text of its own for it.
    if (result == MOSQ_ERR_KEEPALIVE)
        return QStringLiteral("no answer from the broker within the keep-alive time");
    return reasonOf(lib().mosquitto_strerror(result));
}

void MqttClient::log(LogPriority priority, const QString &line) {
    writeLogLine(priority, line);
}

void MqttClient::onConnect(mosquitto *, void *self, int reason, int, const mosquitto_property *) {
    static_cast<MqttClient *>(self)->events_.push_back({Event::Kind::Connack, reason, {}, {}, false});
}

void MqttClient::onSubscribe(mosquitto *, void *self, int messageId, int count, const int *granted,
                             const mosquitto_property *) {
    // One topic is subscribed at a time.
    const int reason = count > 0 ? granted[0] : MQTT_RC_UNSPECIFIED;
    static_cast<MqttClient *>(self)->events_.push_back(
        {Event::Kind::Suback, messageId, {}, {}, false, reason});
}

void MqttClient::onDisconnect(mosquitto *, void *self, int reason, const mosquitto_property *) {
    static_cast<MqttClient *>(self)->events_.push_back({Event::Kind::Disconnect, reason, {}, {}, false});
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message,
                           const mosquitto_property *) {
    static_cast<MqttClient *>(self)->events_.push_back(
        {Event::Kind::Message, 0, QByteArray(message->topic),
         QByteArray(static_cast<const char *>(message->payload), message->payloadlen), message->retain});
}

void MqttClient::onPublish(mosquitto *, void *self, int messageId, int, const mosquitto_property *) {
    static_cast<MqttClient *>(self)->events_.push_back({Event::Kind::Puback, messageId, {}, {}, false});
}

void MqttClient::onAttemptLog(mosquitto *, void *attempt, int level, const char *text) {
    if (level & MOSQ_LOG_ERR)
        static_cast<Attempt *>(attempt)->errors.append(textOf(text));
}

void MqttClient::onLog(mosquitto *, void *self, int level, const char *text) {
    if (level & MOSQ_LOG_ERR)
        static_cast<MqttClient *>(self)->libraryErrors_.append(textOf(text));
}

} // namespace programmateur
