#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace programmateur {

// A Unix datagram socket standing in for systemd's notification socket: a service given its path as
// NOTIFY_SOCKET sends its state there. A thread keeps reading, as systemd does, and keeps every message
// with the time it came. It may stop reading, as a PID 1 busy elsewhere does: its queue then fills after
// a few messages (net.unix.max_dgram_qlen, 10 by default), and a sender that waits for room waits until
// it reads again.
class NotifySocket {
public:
    struct Message {
        QByteArray text;
        // Milliseconds since 1970.
        std::int64_t wallMs;
    };

    enum class Reading { Now, Later };

    // path must be short enough for a socket address (under 108 bytes). With Reading::Later nothing is
    // read until startReading.
    explicit NotifySocket(const QString &path, Reading reading = Reading::Now)
        : path_(path), reading_(reading == Reading::Now) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        if (fd_ >= 0 && static_cast<std::size_t>(name.size()) < sizeof address.sun_path) {
            std::copy(name.begin(), name.end(), address.sun_path);
            bound_ = ::bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        }
        reader_ = std::thread([this] { read(); });
    }

    ~NotifySocket() {
        stop_ = true;
        reader_.join();
        if (fd_ >= 0)
            ::close(fd_);
        ::unlink(path_.toLocal8Bit().constData());
    }

    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool bound() const { return bound_; }
    // Reading stops after the message being read, or starts again.
    void stopReading() { reading_ = false; }
    void startReading() { reading_ = true; }
    QString path() const { return path_; }

    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    // The texts of the messages so far, in order.
    QList<QByteArray> texts() const {
        QList<QByteArray> texts;
        for (const Message &message : messages())
            texts << message.text;
        return texts;
    }

    // Waits until a message from index from on satisfies found, or the time is up; returns its index, -1
    // when none came.
    qsizetype waitFor(const std::function<bool(const QByteArray &)> &found, qsizetype from = 0,
                      int timeoutMs = 10000) const {
        std::unique_lock lock(mutex_);
        qsizetype at = -1;
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto i = static_cast<std::size_t>(from); i < messages_.size(); ++i) {
                if (found(messages_[i].text)) {
                    at = static_cast<qsizetype>(i);
                    return true;
                }
            }
            return false;
        });
        return at;
    }

    // Waits for the message text itself.
    qsizetype waitFor(const QByteArray &text, qsizetype from = 0, int timeoutMs = 10000) const {
        return waitFor([&](const QByteArray &message) { return message == text; }, from, timeoutMs);
    }

private:
    void read() {
        while (!stop_) {
            if (!reading_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            pollfd socket{fd_, POLLIN, 0};
            if (::poll(&socket, 1, 10) <= 0 || !(socket.revents & POLLIN))
                continue;
            char buffer[4096];
            const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
            if (count < 0)
                continue;
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::lock_guard lock(mutex_);
            messages_.push_back({QByteArray(buffer, count),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(now).count()});
            arrived_.notify_all();
        }
    }

    QString path_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> reading_;
    std::atomic<bool> stop_ = false;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Message> messages_;
};

} // namespace programmateur
