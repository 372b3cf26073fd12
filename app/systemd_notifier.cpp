#include "app/systemd_notifier.h"

#include <QByteArray>

#include <ctime>

#include <systemd/sd-daemon.h>

namespace programmateur {

namespace {

// A status line of the protocol holds no line break: each line is one assignment.
QByteArray statusAssignment(const QString &status) {
    QByteArray line = status.toUtf8();
    line.replace('\n', ' ');
    return "STATUS=" + line;
}

} // namespace

SystemdNotifier::SystemdNotifier() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        watchdog_ = std::chrono::microseconds(usec);
}

void SystemdNotifier::ready(const QString &status) const {
    notify("READY=1\n" + statusAssignment(status));
}

void SystemdNotifier::status(const QString &status) const {
    notify(statusAssignment(status));
}

void SystemdNotifier::reloading() const {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto usec = static_cast<unsigned long long>(now.tv_sec) * 1'000'000ULL +
                      static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    notify("RELOADING=1\nMONOTONIC_USEC=" + QByteArray::number(usec));
}

void SystemdNotifier::stopping() const {
    notify("STOPPING=1");
}

void SystemdNotifier::pingWatchdog() {
    sd_notify(0, "WATCHDOG=1");
}

void SystemdNotifier::notify(const QByteArray &state) const {
    sd_notify(0, state.constData());
}

} // namespace programmateur
