#pragma once

#include <QObject>

#include <memory>

#ifdef _WIN32
struct HWND__;
#else
#include "system/unique_fd.h"
#endif

class QSocketNotifier;

namespace programmateur {

// What ends the program from outside, as an event of the main thread's event loop, so that it ends the
// program through its close sequence: the relay is switched off and the port closed.
//
// On Linux: SIGTERM, SIGINT and SIGHUP (shutdown, logout, kill, Ctrl+C in the terminal). No code runs in
// a signal handler.
//
// On Windows: the end of the session (logoff, shutdown, restart) and a request to close the program
// (WM_CLOSE, as taskkill without /F sends it). They come to a hidden top-level window of the main thread,
// which the system tells of them whatever windows the program shows. The session's end is handled before
// the window procedure returns: the system may end the process as soon as it has.
class TCloseSignals : public QObject {
    Q_OBJECT

public:
    // Keeps the signals from being delivered the usual way. Call it first thing in main, before any
    // thread is started, so that every thread inherits the mask.
    static void Block();

    TCloseSignals();
    ~TCloseSignals() override;

signals:
    // Emitted on the main thread for each signal that arrives: its number on Linux, on Windows the message
    // (WM_ENDSESSION, WM_CLOSE).
    void Received(int signal);

private:
#ifdef _WIN32
    HWND__ *window_ = nullptr;
#else
    // Closed after the notifier that watches it is gone.
    TUniqueFd fd_;
#endif
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace programmateur
