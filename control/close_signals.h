#pragma once

#include <QObject>

#include <memory>

#ifndef _WIN32
#include "system/unique_fd.h"
#endif

class QSocketNotifier;

namespace programmateur {

// SIGTERM, SIGINT, SIGHUP and SIGQUIT (shutdown, logout, kill, Ctrl+C or Ctrl+\ in the terminal) as an
// event of the main thread's event loop, so that they end the program through its close sequence: the
// relay is switched off and the port closed. A service, which no terminal hangs up on, takes SIGHUP as
// the request to reload its table instead. No code runs in a signal handler.
class TCloseSignals : public QObject {
    Q_OBJECT

public:
    // What SIGHUP asks for.
    enum class TSighup { Close, Reload };

    // Keeps the close signals from being delivered the usual way, and ignores the signals that would
    // otherwise end the program with the relay left as it was: SIGPIPE, SIGUSR1 and SIGUSR2. Call it
    // first thing in main, before any thread is started, so that every thread inherits the mask.
    static void Block();

    explicit TCloseSignals(TSighup sighup = TSighup::Close);
    ~TCloseSignals() override;

signals:
    // Emitted on the main thread for each close signal that arrives.
    void Received(int signal);
    // Emitted on the main thread for each SIGHUP that arrives, with TSighup::Reload.
    void ReloadRequested();

private:
#ifndef _WIN32
    // Closed after the notifier that watches it is gone.
    TUniqueFd fd_;
#endif
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace programmateur
