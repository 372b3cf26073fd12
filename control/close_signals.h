#pragma once

#include <QObject>

#include <memory>

#ifndef _WIN32
#include "system/unique_fd.h"
#endif

class QSocketNotifier;

namespace programmateur {

// SIGTERM, SIGINT and SIGHUP (shutdown, logout, kill, Ctrl+C in the terminal) as an event of the main
// thread's event loop, so that they end the program through its close sequence: the relay is switched
// off and the port closed. No code runs in a signal handler.
class TCloseSignals : public QObject {
    Q_OBJECT

public:
    // Keeps the signals from being delivered the usual way. Call it first thing in main, before any
    // thread is started, so that every thread inherits the mask.
    static void Block();

    TCloseSignals();
    ~TCloseSignals() override;

signals:
    // Emitted on the main thread for each signal that arrives.
    void Received(int signal);

private:
#ifndef _WIN32
    // Closed after the notifier that watches it is gone.
    TUniqueFd fd_;
#endif
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace programmateur
