#include "system/close_signals.h"

#include "system/error.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <sys/signalfd.h>
#include <unistd.h>

namespace programmateur {

namespace {

sigset_t closeSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    // The timers' signals end a program that did not ask for them, as SIGTERM does: the relay is switched
    // off first.
    sigaddset(&set, SIGALRM);
    sigaddset(&set, SIGVTALRM);
    sigaddset(&set, SIGPROF);
    return set;
}

} // namespace

void CloseSignals::block() {
    const sigset_t set = closeSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a closed pipe (standard error piped into a logger that ended) fails with EPIPE instead;
    // the user signals have no use here.
    for (const int ignored : {SIGPIPE, SIGUSR1, SIGUSR2})
        std::signal(ignored, SIG_IGN);
}

CloseSignals::CloseSignals(SighupAction sighup) {
    const sigset_t set = closeSignalSet();
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_.valid()) {
        failure_ = QString::fromStdString(errnoText(errno));
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    if (!notifier_->isValid()) {
        failure_ = QStringLiteral("the event loop cannot watch it");
        return;
    }
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this, sighup] {
        signalfd_siginfo info{};
        while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const auto signal = static_cast<int>(info.ssi_signo);
            if (signal == SIGHUP && sighup == SighupAction::Reload)
                emit reloadRequested();
            else
                emit received(signal);
        }
    });
}

CloseSignals::~CloseSignals() = default;

} // namespace programmateur
