#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace programmateur {

// systemd's notification protocol: the service's state and the watchdog's pings, sent on a datagram socket
// of its own to NOTIFY_SOCKET (a path, or an abstract name written with '@') by a notifier thread of its
// own. Nothing waits for systemd: the calls queue a message and return, and the thread sends without
// waiting, trying again shortly while the socket's queue is full (a PID 1 busy with a reload). READY,
// RELOADING and STOPPING go in the order they were given; a status that is not sent yet is replaced by a
// newer one. Where systemd does not listen (no NOTIFY_SOCKET, or an address it cannot use) nothing is
// sent. The calls come from one thread; markAlive from any. Where systemd listens but its socket or thread
// cannot be had, failure() says so and nothing is sent: systemd would never hear the service.
//
// The watchdog: where systemd asks for pings (WATCHDOG_USEC, for this process), the thread sends
// WATCHDOG=1 three times an interval, but only while each watched loop is alive: it has marked itself
// alive within the last half interval. A loop marks itself from a timer of its own, every
// heartbeatInterval(), so that a loop that stops turning stops the pings and has the service restarted.
class SystemdNotifier {
public:
    // The loops that the watchdog's pings vouch for: the main thread's event loop and the switching
    // thread's.
    enum class Loop { Main, Switching };

    // Reads NOTIFY_SOCKET and whether systemd asks for the watchdog's pings; the loops count as alive from
    // here.
    SystemdNotifier();
    // Gives the messages not yet sent up to a second to go, unless systemd has taken nothing for a second
    // already, then ends the thread.
    ~SystemdNotifier();
    SystemdNotifier(const SystemdNotifier &) = delete;
    SystemdNotifier &operator=(const SystemdNotifier &) = delete;

    // The start-up or a reload is over: READY=1, with the status line.
    void ready(const QString &status);
    void status(const QString &status);
    // A reload begins: RELOADING=1, with the monotonic time it began.
    void reloading();
    void stopping();

    // How often systemd expects a ping at the least; none when it expects none.
    std::optional<std::chrono::microseconds> watchdogInterval() const { return watchdog_; }
    // How often each watched loop marks itself alive: a quarter of the watchdog's interval.
    std::chrono::milliseconds heartbeatInterval() const;
    // What keeps systemd, which listens, from being notified: a line without its final period; empty
    // when nothing does.
    QString failure() const { return failure_; }
    // The loop is alive now. Never waits.
    void markAlive(Loop loop) noexcept;

private:
    class Sender;

    void notify(const QByteArray &state);

    std::optional<std::chrono::microseconds> watchdog_;
    std::unique_ptr<Sender> sender_;
    QString failure_;
};

} // namespace programmateur
