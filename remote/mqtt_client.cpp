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

// The library's functions, loaded by Start: every connection, and so every call, comes after it.
const TMosquittoLibrary &Lib() {
    return *MosquittoLibrary();
}

QString TextOf(const char *text) {
    return QString::fromLocal8Bit(text ? text : "");
}

// A reason from the library, without its full stop, to go inside a sentence.
QString ReasonOf(const char *text) {
    QString reason = TextOf(text);
    if (reason.endsWith(u'.'))
        reason.chop(1);
    return reason;
}

} // namespace

// One connection attempt, shared with the thread that looks up the broker and starts the connection.
// The client hands the configured connection over, takes it back with the result, and abandons the
// attempt when it is stopped or destroyed first; the thread then destroys the connection itself.
struct TMqttClient::TAttempt {
    std::mutex Mutex;
    TMqttClient *Client = nullptr;
    mosquitto *Mosq = nullptr;
    int Result = MOSQ_ERR_SUCCESS;
    int ErrorNumber = 0;
    // The library's error messages while the thread has the connection, such as why a certificate
    // was refused when the broker answered at once.
    QStringList Errors;

    ~TAttempt() {
        if (Mosq)
            Lib().mosquitto_destroy(Mosq);
    }
};

TMqttClient::TMqttClient(TMqttSettings settings, QByteArray availabilityTopic, TMqttTiming timing,
                         QObject *parent)
    : QObject(parent), settings_(std::move(settings)), availabilityTopic_(std::move(availabilityTopic)),
      timing_(timing), clientId_(QByteArrayLiteral("programmateur-") + settings_.Id.toUtf8()) {
    timing_.FirstRetryMs = std::max(timing_.FirstRetryMs, 1);
    timing_.MaxRetryMs = std::max(timing_.MaxRetryMs, timing_.FirstRetryMs);
    timing_.KeepAliveSeconds = std::max(timing_.KeepAliveSeconds, 5);
    retryDelayMs_ = timing_.FirstRetryMs;
    // The library's keep-alive and retry work wants a call about once a second.
    keepAlive_.setInterval(1000);
    keepAlive_.callOnTimeout(this, [this] {
        if (!mosq_)
            return;
        const int result = Lib().mosquitto_loop_misc(mosq_);
        AfterCall(result, errno);
    });
    retry_.setSingleShot(true);
    retry_.callOnTimeout(this, &TMqttClient::Attempt);
    connectTimeout_.setSingleShot(true);
    connectTimeout_.callOnTimeout(this, [this] {
        Fail(QStringLiteral("%1 gave no answer within %2 s")
                 .arg(BrokerText())
                 .arg(timing_.ConnectTimeoutMs / 1000.0));
    });
}

TMqttClient::~TMqttClient() {
    SayGoodbye();
    TearDown();
}

QString TMqttClient::BrokerText() const {
    const QString host =
        settings_.Broker.Host.contains(u':') ? u'[' + settings_.Broker.Host + u']' : settings_.Broker.Host;
    return host + u':' + QString::number(settings_.Broker.Port);
}

void TMqttClient::Start() {
    if (state_ != TMqttState::Stopped)
        return;
    QString libraryError;
    if (!MosquittoLibrary(&libraryError)) {
        Log(TLogPriority::Error, QStringLiteral("MQTT: %1; the remote control is off.").arg(libraryError));
        return;
    }
    Log(TLogPriority::Info,
        QStringLiteral("MQTT: connecting to %1%2 as %3.")
            .arg(settings_.Broker.Tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://"), BrokerText(),
                 QString::fromUtf8(clientId_)));
    retryDelayMs_ = timing_.FirstRetryMs;
    lastLoggedFailure_.clear();
    SetState(TMqttState::Connecting);
    Attempt();
}

void TMqttClient::Stop() {
    if (state_ == TMqttState::Stopped)
        return;
    SayGoodbye();
    TearDown();
    retry_.stop();
    Log(TLogPriority::Info, QStringLiteral("MQTT: disconnected from %1.").arg(BrokerText()));
    SetState(TMqttState::Stopped);
}

void TMqttClient::SayGoodbye() {
    if (!accepted_ || !mosq_)
        return;
    // A clean goodbye keeps the broker from publishing the last will: say "offline" here. Both go out
    // now if the connection takes them; otherwise the connection closes without them and the broker
    // publishes the will.
    Publish(availabilityTopic_, Offline, true);
    Lib().mosquitto_disconnect(mosq_);
}

int TMqttClient::Publish(const QByteArray &topic, const QByteArray &payload, bool retain) {
    if (!accepted_ || !mosq_)
        return -1;
    int messageId = -1;
    const int result =
        Lib().mosquitto_publish(mosq_, &messageId, topic.constData(), static_cast<int>(payload.size()),
                                payload.constData(), Qos, retain);
    const int errorNumber = errno;
    if (result == MOSQ_ERR_SUCCESS) {
        UpdateWriteNotifier();
        return messageId;
    }
    if (result == MOSQ_ERR_NO_CONN || result == MOSQ_ERR_CONN_LOST || result == MOSQ_ERR_ERRNO) {
        // The caller may be in the middle of anything: the connection is taken down once it returns.
        const QString text = SessionFailure(ResultText(result, errorNumber));
        QMetaObject::invokeMethod(
            this,
            [this, session = session_, text] {
                if (session == session_)
                    Fail(text);
            },
            Qt::QueuedConnection);
    } else {
        Log(TLogPriority::Warning, QStringLiteral("MQTT: could not publish on %1: %2.")
                                       .arg(QString::fromUtf8(topic), ResultText(result, errorNumber)));
    }
    return -1;
}

void TMqttClient::AddSubscription(const QByteArray &topic, bool retainedToo) {
    subscriptions_.append({topic, retainedToo});
    if (accepted_ && mosq_) {
        Subscribe(subscriptions_.last());
        UpdateWriteNotifier();
    }
}

void TMqttClient::Attempt() {
    ++session_;
    events_.clear();
    mosquitto *mosq = Lib().mosquitto_new(clientId_.constData(), true, nullptr);
    if (!mosq) {
        Fail(QStringLiteral("could not set up a connection: %1").arg(TextOf(std::strerror(errno))));
        return;
    }
    Lib().mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    Lib().mosquitto_will_set(mosq, availabilityTopic_.constData(), static_cast<int>(Offline.size()),
                             Offline.constData(), Qos, true);
    if (settings_.Credentials) {
        const TMqttCredentials &credentials = *settings_.Credentials;
        Lib().mosquitto_username_pw_set(mosq, credentials.User.constData(),
                                        credentials.HasPassword ? credentials.Password.constData() : nullptr);
    }
    if (settings_.Broker.Tls) {
        int result = MOSQ_ERR_SUCCESS;
        if (settings_.CaFile.isEmpty())
            result = Lib().mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else
            result = Lib().mosquitto_tls_set(mosq, QFile::encodeName(settings_.CaFile).constData(), nullptr,
                                             nullptr, nullptr, nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            Lib().mosquitto_destroy(mosq);
            Fail(QStringLiteral("could not set up TLS with the certificate authorities of %1: %2")
                     .arg(settings_.CaFile.isEmpty() ? QStringLiteral("the system") : settings_.CaFile,
                          ReasonOf(Lib().mosquitto_strerror(result))),
                 TLogPriority::Error);
            return;
        }
    }
    auto attempt = std::make_shared<TAttempt>();
    attempt->Client = this;
    attempt->Mosq = mosq;
    Lib().mosquitto_user_data_set(mosq, attempt.get());
    Lib().mosquitto_log_callback_set(mosq, &TMqttClient::OnAttemptLog);
    // Marked as driven by another thread, the connection only queues its CONNECT: it goes out from here
    // once the connection is back. An attempt abandoned meanwhile never begins a session, so it neither
    // takes over the client ID of a newer connection nor leaves a last will.
    Lib().mosquitto_threaded_set(mosq, true);
    attempt_ = attempt;
    const QByteArray host = settings_.Broker.Host.toUtf8();
    const int port = settings_.Broker.Port;
    const int keepAlive = timing_.KeepAliveSeconds;
    try {
        // Until the connection is back here, the thread calls nothing of ours but OnAttemptLog.
        std::thread([attempt, host, port, keepAlive] {
            // The connection is this thread's until it hands the result over; the lookup may take long.
            const int result =
                Lib().mosquitto_connect_async(attempt->Mosq, host.constData(), port, keepAlive);
            const int errorNumber = errno;
            std::lock_guard lock(attempt->Mutex);
            attempt->Result = result;
            attempt->ErrorNumber = errorNumber;
            if (attempt->Client)
                QMetaObject::invokeMethod(
                    attempt->Client,
                    [client = attempt->Client, attempt] { client->AttemptReturned(attempt); },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error &error) {
        attempt_.reset();
        Fail(QStringLiteral("could not start a connection: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

void TMqttClient::AttemptReturned(const std::shared_ptr<TAttempt> &attempt) {
    if (attempt != attempt_)
        return;
    int result = 0;
    int errorNumber = 0;
    {
        std::lock_guard lock(attempt->Mutex);
        mosq_ = std::exchange(attempt->Mosq, nullptr);
        result = attempt->Result;
        errorNumber = attempt->ErrorNumber;
        libraryErrors_ = attempt->Errors;
    }
    attempt_.reset();
    Lib().mosquitto_threaded_set(mosq_, false);
    Lib().mosquitto_log_callback_set(mosq_, &TMqttClient::OnLog);
    Lib().mosquitto_user_data_set(mosq_, this);
    if (result != MOSQ_ERR_SUCCESS) {
        Fail(SessionFailure(ResultText(result, errorNumber)));
        return;
    }
    Lib().mosquitto_connect_v5_callback_set(mosq_, &TMqttClient::OnConnect);
    Lib().mosquitto_subscribe_v5_callback_set(mosq_, &TMqttClient::OnSubscribe);
    Lib().mosquitto_disconnect_v5_callback_set(mosq_, &TMqttClient::OnDisconnect);
    Lib().mosquitto_message_v5_callback_set(mosq_, &TMqttClient::OnMessage);
    Lib().mosquitto_publish_v5_callback_set(mosq_, &TMqttClient::OnPublish);
    const int socket = Lib().mosquitto_socket(mosq_);
    readNotifier_ = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
        const int readResult = Lib().mosquitto_loop_read(mosq_, 1);
        AfterCall(readResult, errno);
    });
    writeNotifier_ = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] {
        const int writeResult = Lib().mosquitto_loop_write(mosq_, 1);
        AfterCall(writeResult, errno);
    });
    keepAlive_.start();
    connectTimeout_.start(timing_.ConnectTimeoutMs);
    UpdateWriteNotifier();
}

void TMqttClient::AfterCall(int result, int errorNumber) {
    const quint64 session = session_;
    HandleEvents();
    if (session != session_ || !mosq_)
        return;
    if (result != MOSQ_ERR_SUCCESS) {
        Fail(SessionFailure(ResultText(result, errorNumber)));
        return;
    }
    if (Lib().mosquitto_socket(mosq_) < 0) {
        Fail(SessionFailure(QStringLiteral("the connection was closed")));
        return;
    }
    UpdateWriteNotifier();
}

QString TMqttClient::SessionFailure(const QString &reason) const {
    QString text = state_ == TMqttState::Connected ? QStringLiteral("lost the connection to %1: %2")
                                                   : QStringLiteral("could not connect to %1: %2");
    text = text.arg(BrokerText(), reason);
    if (!libraryErrors_.isEmpty())
        text += QStringLiteral(" (") + libraryErrors_.join(QStringLiteral("; ")) + u')';
    return text;
}

void TMqttClient::HandleEvents() {
    const quint64 session = session_;
    const std::vector<TEvent> events = std::exchange(events_, {});
    for (const TEvent &event : events) {
        if (session != session_)
            return;
        switch (event.Kind) {
        case TEvent::Suback:
            Subscribed(event.Code, event.Reason);
            break;
        case TEvent::Connack:
            if (event.Code == 0)
                Accepted();
            else {
                const bool credentials =
                    event.Code == MQTT_RC_BAD_USERNAME_OR_PASSWORD || event.Code == MQTT_RC_NOT_AUTHORIZED;
                // Trying again will not help until a person changes the credentials.
                Fail(QStringLiteral("%1 refused the connection: %2%3")
                         .arg(BrokerText(), ReasonOf(Lib().mosquitto_reason_string(event.Code)),
                              credentials ? QStringLiteral("; check the user name and password") : QString()),
                     credentials ? TLogPriority::Error : TLogPriority::Warning);
            }
            break;
        case TEvent::Disconnect: {
            // The library reports its own failures and the broker's reasons for ending a connection
            // with the same argument; the broker's reasons are 128 and above.
            const QString reason = event.Code >= 128 ? ReasonOf(Lib().mosquitto_reason_string(event.Code))
                                                     : ResultText(event.Code, 0);
            Fail(SessionFailure(reason));
            break;
        }
        case TEvent::Message:
            emit MessageReceived(event.Topic, event.Payload, event.Retained);
            break;
        case TEvent::Puback:
            emit Delivered(event.Code);
            break;
        }
    }
}

void TMqttClient::Accepted() {
    accepted_ = true;
    retryDelayMs_ = timing_.FirstRetryMs;
    Publish(availabilityTopic_, Online, true);
    for (const TSubscription &subscription : std::as_const(subscriptions_))
        Subscribe(subscription);
    if (pendingSubscriptions_.isEmpty())
        Ready();
}

void TMqttClient::Subscribe(const TSubscription &subscription) {
    const int options =
        subscription.RetainedToo ? 0 : MQTT_SUB_OPT_RETAIN_AS_PUBLISHED | MQTT_SUB_OPT_SEND_RETAIN_NEVER;
    int messageId = 0;
    if (Lib().mosquitto_subscribe_v5(mosq_, &messageId, subscription.Topic.constData(), Qos, options,
                                     nullptr) == MOSQ_ERR_SUCCESS)
        pendingSubscriptions_.insert(messageId, subscription.Topic);
}

void TMqttClient::Subscribed(int messageId, int reason) {
    const auto pending = pendingSubscriptions_.constFind(messageId);
    if (pending == pendingSubscriptions_.cend())
        return;
    // The connection goes on without it: the client still publishes.
    if (reason >= 0x80)
        Log(TLogPriority::Warning, QStringLiteral("MQTT: %1 refused the subscription to %2: %3.")
                                       .arg(BrokerText(), QString::fromUtf8(*pending),
                                            ReasonOf(Lib().mosquitto_reason_string(reason))));
    pendingSubscriptions_.erase(pending);
    if (pendingSubscriptions_.isEmpty() && state_ != TMqttState::Connected)
        Ready();
}

void TMqttClient::Ready() {
    connectTimeout_.stop();
    lastLoggedFailure_.clear();
    Log(TLogPriority::Info, QStringLiteral("MQTT: connected to %1.").arg(BrokerText()));
    const quint64 session = session_;
    SetState(TMqttState::Connected);
    if (session == session_)
        emit Connected();
}

void TMqttClient::Fail(const QString &text, TLogPriority priority) {
    const bool wasConnected = state_ == TMqttState::Connected;
    TearDown();
    const int delay = retryDelayMs_;
    retryDelayMs_ = std::min(retryDelayMs_ * 2, timing_.MaxRetryMs);
    retry_.start(delay);
    if (text != lastLoggedFailure_) {
        Log(priority, QStringLiteral("MQTT: %1; trying again in %2 s.").arg(text).arg(delay / 1000.0));
        lastLoggedFailure_ = text;
    }
    if (wasConnected)
        SetState(TMqttState::Connecting);
    emit ErrorOccurred(text);
}

void TMqttClient::TearDown() {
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
        Lib().mosquitto_destroy(std::exchange(mosq_, nullptr));
    }
    if (attempt_) {
        std::lock_guard lock(attempt_->Mutex);
        attempt_->Client = nullptr;
    }
    attempt_.reset();
}

void TMqttClient::UpdateWriteNotifier() {
    if (writeNotifier_ && mosq_)
        writeNotifier_->setEnabled(Lib().mosquitto_want_write(mosq_));
}

void TMqttClient::SetState(TMqttState state) {
    if (state == state_)
        return;
    state_ = state;
    emit StateChanged(state);
}

QString TMqttClient::ResultText(int result, int errorNumber) {
    // The library reports some failures of the system's calls after errno was set back to 0: "Success"
    // would be no reason at all.
    if (result == MOSQ_ERR_ERRNO)
        return errorNumber != 0 ? TextOf(std::strerror(errorNumber))
                                : QStringLiteral("the connection failed");
    if (result == MOSQ_ERR_EAI)
        return TextOf(gai_strerror(errorNumber));
    // The library has no text of its own for it.
    if (result == MOSQ_ERR_KEEPALIVE)
        return QStringLiteral("no answer from the broker within the keep-alive time");
    return ReasonOf(Lib().mosquitto_strerror(result));
}

void TMqttClient::Log(TLogPriority priority, const QString &line) {
    emit LogLine(priority, line);
}

void TMqttClient::OnConnect(mosquitto *, void *self, int reason, int, const mosquitto_property *) {
    static_cast<TMqttClient *>(self)->events_.push_back({TEvent::Connack, reason, {}, {}, false});
}

void TMqttClient::OnSubscribe(mosquitto *, void *self, int messageId, int count, const int *granted,
                              const mosquitto_property *) {
    // One topic is subscribed at a time.
    const int reason = count > 0 ? granted[0] : MQTT_RC_UNSPECIFIED;
    static_cast<TMqttClient *>(self)->events_.push_back({TEvent::Suback, messageId, {}, {}, false, reason});
}

void TMqttClient::OnDisconnect(mosquitto *, void *self, int reason, const mosquitto_property *) {
    static_cast<TMqttClient *>(self)->events_.push_back({TEvent::Disconnect, reason, {}, {}, false});
}

void TMqttClient::OnMessage(mosquitto *, void *self, const mosquitto_message *message,
                            const mosquitto_property *) {
    static_cast<TMqttClient *>(self)->events_.push_back(
        {TEvent::Message, 0, QByteArray(message->topic),
         QByteArray(static_cast<const char *>(message->payload), message->payloadlen), message->retain});
}

void TMqttClient::OnPublish(mosquitto *, void *self, int messageId, int, const mosquitto_property *) {
    static_cast<TMqttClient *>(self)->events_.push_back({TEvent::Puback, messageId, {}, {}, false});
}

void TMqttClient::OnAttemptLog(mosquitto *, void *attempt, int level, const char *text) {
    if (level & MOSQ_LOG_ERR)
        static_cast<TAttempt *>(attempt)->Errors.append(TextOf(text));
}

void TMqttClient::OnLog(mosquitto *, void *self, int level, const char *text) {
    if (level & MOSQ_LOG_ERR)
        static_cast<TMqttClient *>(self)->libraryErrors_.append(TextOf(text));
}

} // namespace programmateur
