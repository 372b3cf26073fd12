/*
 * Turns blocked signals into events of a Qt event loop. Block masks them in the calling thread,
 * the constructor watches a signalfd opened for the same set, and each signal read goes to
 * OnSignal. Block must come first, since an unblocked signal is still delivered the usual way.
 */
#include "control/close_signals.h"

#include <QSocketNotifier>

#include <csignal>

#include <sys/signalfd.h>
#include <unistd.h>

namespace programmateur {

namespace {

sigset_t CloseSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void TCloseSignals::Block() {
    const sigset_t set = CloseSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TCloseSignals::TCloseSignals() {
    const sigset_t set = CloseSignalSet();
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info{};
        // Several signals may wait at one wake-up, so reading goes on until the non-blocking
        // descriptor is empty.
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (OnSignal)
                OnSignal(static_cast<int>(info.ssi_signo));
        }
    });
}

TCloseSignals::~TCloseSignals() {
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace programmateur
