#pragma once

#include <QObject>

#ifdef _WIN32
#include "system/message_window_win.h"

#include <vector>
#else
#include "system/unique_fd.h"

#include <memory>

class QSocketNotifier;
#endif

namespace programmateur {

// What ends the program from outside, as an event of the main thread's event loop, so that it ends the
// program through its close sequence: the relay is switched off and the port closed. On Linux: SIGTERM,
// SIGINT, SIGHUP and SIGQUIT (shutdown, logout, kill, Ctrl+C or Ctrl+\ in the terminal), and SIGALRM,
// SIGVTALRM and SIGPROF (timers the program never sets, which would end it too), read from a
// signalfd, so that no code runs in a signal handler; a service takes SIGHUP as the request to reload its
// table instead. On Windows: the end of the session (logoff, shutdown, restart) and a request to close
// (WM_CLOSE, as taskkill without /F sends it), which the program's message window hears.
//
// Threads: create it on the main thread, after block(); received() and reloadRequested() are emitted
// there, for the session's end before the window procedure returns. Failures: where no signalfd can be made
// or watched (Linux), failure() says why; the blocked signals then stay pending and nothing is emitted, so
// the programs end rather than run on deaf to them.
class CloseSignals : public QObject {
    Q_OBJECT

public:
    // What SIGHUP asks for.
    enum class SighupAction { Close, Reload };

    // Keeps the close signals from being delivered the usual way, and ignores the signals that would
    // otherwise end the program with the relay left as it was: SIGPIPE, SIGUSR1 and SIGUSR2. Call it
    // first thing in main, before any thread is started, so that every thread inherits the mask.
    static void block();

    explicit CloseSignals(SighupAction sighup = SighupAction::Close);
    ~CloseSignals() override;

    // Why the close signals cannot be heard, in a few words; empty when they can.
    QString failure() const { return failure_; }

signals:
    // Emitted on the main thread for each close signal that arrives: its number on Linux, on Windows the
    // message (WM_ENDSESSION, WM_CLOSE).
    void received(int signal);
    // Emitted on the main thread for each SIGHUP that arrives, with SighupAction::Reload.
    void reloadRequested();

private:
    QString failure_;
#ifdef _WIN32
    std::vector<MessageWindow::Registration> handlers_;
#else
    // Closed after the notifier that watches it is gone.
    UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
#endif
};

} // namespace programmateur
