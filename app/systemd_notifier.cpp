#include "app/systemd_notifier.h"

#include <QByteArray>

#include <ctime>

#include <systemd/sd-daemon.h>

namespace programmateur {

namespace {

// A status line of the protocol holds no line break: each line is one assignment.
QByteArray StatusAssignment(const QString &status) {
    QByteArray line = status.toUtf8();
    line.replace('\n', ' ');
    return "STATUS=" + line;
}

} // namespace

TSystemdNotifier::TSystemdNotifier() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        watchdog_ = std::chrono::microseconds(usec);
}

void TSystemdNotifier::Ready(const QString &status) const {
    Notify("READY=1\n" + StatusAssignment(status));
}

void TSystemdNotifier::Status(const QString &status) const {
    Notify(StatusAssignment(status));
}

void TSystemdNotifier::Reloading() const {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto usec = static_cast<unsigned long long>(now.tv_sec) * 1'000'000ULL +
                      static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    Notify("RELOADING=1\nMONOTONIC_USEC=" + QByteArray::number(usec));
}

void TSystemdNotifier::Stopping() const {
    Notify("STOPPING=1");
}

void TSystemdNotifier::PingWatchdog() {
    sd_notify(0, "WATCHDOG=1");
}

void TSystemdNotifier::Notify(const QByteArray &state) const {
    sd_notify(0, state.constData());
}

} // namespace programmateur
