#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace programmateur {

// systemd's notification protocol, through libsystemd: the service's state and the watchdog's pings.
// Every call does nothing where systemd does not listen (no NOTIFY_SOCKET in the environment).
class SystemdNotifier {
public:
    // Reads whether systemd asks for the watchdog's pings (WATCHDOG_USEC, for this process).
    SystemdNotifier();

    // The start-up or a reload is over: READY=1, with the status line.
    void ready(const QString &status) const;
    void status(const QString &status) const;
    // A reload begins: RELOADING=1, with the monotonic time it began.
    void reloading() const;
    void stopping() const;

    // How often systemd expects a ping at the least; none when it expects none.
    std::optional<std::chrono::microseconds> watchdogInterval() const { return watchdog_; }
    // WATCHDOG=1. Any thread.
    static void pingWatchdog();

private:
    void notify(const QByteArray &state) const;

    std::optional<std::chrono::microseconds> watchdog_;
};

} // namespace programmateur
