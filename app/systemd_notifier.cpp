#include "app/systemd_notifier.h"

#include "system/error.h"
#include "system/unique_fd.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>

namespace programmateur {

namespace {

using Clock = std::chrono::steady_clock;

// While the socket's queue is full, a message is tried again after this long.
constexpr auto RetryAfter = std::chrono::milliseconds(25);
// How long the messages not yet sent may hold up the end, unless the receiver has taken nothing for that
// long already.
constexpr auto EndWithin = std::chrono::seconds(1);

// A status line of the protocol holds no line break: each line is one assignment.
QByteArray statusAssignment(const QString &status) {
    QByteArray line = status.toUtf8();
    line.replace('\n', ' ');
    return "STATUS=" + line;
}

bool isStatus(const QByteArray &message) {
    return message.startsWith("STATUS=");
}

// The address NOTIFY_SOCKET names: a path, or an abstract name written with '@' first; none where it names
// no address of a Unix socket.
struct NotifyAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

std::optional<NotifyAddress> notifyAddress() {
    const char *name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@'))
        return std::nullopt;
    const std::size_t length = std::strlen(name);
    NotifyAddress notify;
    // A path ends with its NUL; an abstract name is its bytes after a first NUL.
    const bool abstract = name[0] == '@';
    if (length < 2 || length + (abstract ? 0 : 1) > sizeof notify.address.sun_path)
        return std::nullopt;
    notify.address.sun_family = AF_UNIX;
    std::memcpy(notify.address.sun_path, name, length);
    if (abstract)
        notify.address.sun_path[0] = '\0';
    notify.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (abstract ? 0 : 1));
    return notify;
}

std::int64_t ticksOf(Clock::time_point time) {
    return time.time_since_epoch().count();
}

} // namespace

// The notifier thread, its queue and its socket.
class SystemdNotifier::Sender {
public:
    Sender(UniqueFd socket, const NotifyAddress &address, std::optional<std::chrono::microseconds> watchdog)
        : socket_(std::move(socket)), address_(address) {
        if (watchdog) {
            pingEvery_ = *watchdog / 3;
            staleAfter_ = *watchdog / 2;
        }
        for (std::atomic<std::int64_t> &alive : alive_)
            alive = ticksOf(Clock::now());
        thread_ = std::thread([this] { run(); });
    }

    ~Sender() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
            // A receiver that has taken nothing for that long already is not waited for.
            const Clock::time_point now = Clock::now();
            endBy_ = refusedSince_ && now - *refusedSince_ >= EndWithin ? now : now + EndWithin;
            ++changes_;
        }
        changed_.notify_one();
        thread_.join();
    }

    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;

    void queue(QByteArray message) {
        {
            std::lock_guard lock(mutex_);
            if (isStatus(message) && !queue_.empty() && isStatus(queue_.back()))
                queue_.back() = std::move(message);
            else
                queue_.push_back(std::move(message));
            ++changes_;
        }
        changed_.notify_one();
    }

    void markAlive(Loop loop) noexcept {
        alive_[static_cast<std::size_t>(loop)].store(ticksOf(Clock::now()), std::memory_order_relaxed);
    }

private:
    enum class Sent { Yes, Later, Never };

    Sent send(const QByteArray &message) const noexcept {
        const ssize_t sent = ::sendto(socket_.get(), message.constData(),
                                      static_cast<std::size_t>(message.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr *>(&address_.address), address_.length);
        if (sent >= 0)
            return Sent::Yes;
        // The receiver's queue is full, or memory for the message is short: room comes as it reads.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR)
            return Sent::Later;
        // No one listens there (any more): the message is lost, as systemd would not have read it.
        return Sent::Never;
    }

    // With the lock held.
    void noteRefusal(Sent sent) {
        if (sent != Sent::Later)
            refusedSince_.reset();
        else if (!refusedSince_)
            refusedSince_ = Clock::now();
    }

    bool allAlive(Clock::time_point now) const noexcept {
        for (const std::atomic<std::int64_t> &alive : alive_)
            if (Clock::time_point(Clock::duration(alive.load(std::memory_order_relaxed))) + staleAfter_ < now)
                return false;
        return true;
    }

    void run() {
        const QByteArray ping = QByteArrayLiteral("WATCHDOG=1");
        std::unique_lock lock(mutex_);
        Clock::time_point nextPing = Clock::now() + pingEvery_;
        for (;;) {
            // The state's messages, oldest first, until the socket takes no more.
            bool blocked = false;
            while (!queue_.empty()) {
                QByteArray message = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                const Sent sent = send(message);
                lock.lock();
                noteRefusal(sent);
                if (sent == Sent::Later) {
                    blocked = true;
                    // Unless a newer status came meanwhile, it is the first to try again.
                    if (!isStatus(message) || queue_.empty() || !isStatus(queue_.front()))
                        queue_.push_front(std::move(message));
                    break;
                }
            }
            const Clock::time_point now = Clock::now();
            if (ending_ && (queue_.empty() || now >= endBy_))
                return;
            if (pingEvery_ > Clock::duration::zero() && now >= nextPing) {
                if (allAlive(now)) {
                    lock.unlock();
                    // A ping that finds the queue full is not tried again: the next one is due soon.
                    const Sent sent = send(ping);
                    lock.lock();
                    noteRefusal(sent);
                }
                nextPing += pingEvery_;
                if (nextPing <= now)
                    nextPing = now + pingEvery_;
            }

            Clock::time_point wakeBy = Clock::time_point::max();
            if (pingEvery_ > Clock::duration::zero())
                wakeBy = nextPing;
            if (blocked)
                wakeBy = std::min(wakeBy, now + RetryAfter);
            if (ending_)
                wakeBy = std::min(wakeBy, endBy_);
            const std::uint64_t seen = changes_;
            const auto changed = [&] { return changes_ != seen; };
            if (wakeBy == Clock::time_point::max())
                changed_.wait(lock, changed);
            else
                changed_.wait_until(lock, wakeBy, changed);
        }
    }

    UniqueFd socket_;
    NotifyAddress address_;
    // Zero without the watchdog.
    Clock::duration pingEvery_{};
    Clock::duration staleAfter_{};
    // When each loop last marked itself alive, in ticks of Clock.
    std::array<std::atomic<std::int64_t>, 2> alive_;
    std::mutex mutex_;
    // A message was queued, or the end has come.
    std::condition_variable changed_;
    std::uint64_t changes_ = 0;
    std::deque<QByteArray> queue_;
    // Since when the receiver's queue has been full, while it is.
    std::optional<Clock::time_point> refusedSince_;
    bool ending_ = false;
    Clock::time_point endBy_;
    std::thread thread_;
};

SystemdNotifier::SystemdNotifier() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        watchdog_ = std::chrono::microseconds(usec);
    const std::optional<NotifyAddress> address = notifyAddress();
    if (!address)
        return;
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) {
        failure_ =
            "Could not make the socket that notifies systemd: " + QString::fromStdString(errnoText(errno));
        return;
    }
    try {
        sender_ = std::make_unique<Sender>(std::move(socket), *address, watchdog_);
    } catch (const std::system_error &error) {
        failure_ = "Could not start the thread that notifies systemd: " +
                   QString::fromStdString(errnoText(error.code().value()));
    }
}

SystemdNotifier::~SystemdNotifier() = default;

std::chrono::milliseconds SystemdNotifier::heartbeatInterval() const {
    const auto quarter = std::chrono::duration_cast<std::chrono::milliseconds>(
        watchdog_.value_or(std::chrono::seconds(4)) / 4);
    return std::max(quarter, std::chrono::milliseconds(1));
}

void SystemdNotifier::markAlive(Loop loop) noexcept {
    if (sender_)
        sender_->markAlive(loop);
}

void SystemdNotifier::ready(const QString &status) {
    notify("READY=1\n" + statusAssignment(status));
}

void SystemdNotifier::status(const QString &status) {
    notify(statusAssignment(status));
}

void SystemdNotifier::reloading() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto usec = static_cast<unsigned long long>(now.tv_sec) * 1'000'000ULL +
                      static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    notify("RELOADING=1\nMONOTONIC_USEC=" + QByteArray::number(usec));
}

void SystemdNotifier::stopping() {
    notify("STOPPING=1");
}

void SystemdNotifier::notify(const QByteArray &state) {
    if (sender_)
        sender_->queue(state);
}

} // namespace programmateur
