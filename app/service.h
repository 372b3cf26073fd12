#pragma once

#include "app/command_line.h"
#include "app/schedule_watch.h"
#include "app/systemd_notifier.h"
#include "control/program_model.h"
#include "system/close_signals.h"

#include <QObject>
#include <QString>

class QTimer;

namespace programmateur {

// The program as a systemd service: the model without a window, started as the window starts with
// --port and --start, and what a service adds around it. The journal is its history: each switching is a
// line on standard error, and no history is kept in memory. The relays' tables and the holiday file are
// loaded again when one of their files changes (is written, created or removed) and on SIGHUP; SIGTERM,
// SIGINT and SIGQUIT close it as they close the window. systemd hears of the start-up, the reloads and the
// stop, and sees each driven relay's state in the status line; where it asks for the watchdog's pings, this
// thread's event loop and the switching thread's each mark themselves alive from a timer of their own, so
// that either loop that stops turning has the service restarted.
//
// On the main thread. Every failure is a line of the log; a reload that fails keeps the table in place.
class Service : public QObject {
    Q_OBJECT

public:
    // The working directory holds the relays' table files and the holiday file.
    Service(ProgramModel &program, const ServiceOptions &options, const QString &version);
    ~Service() override;

    // What keeps the service from running as one, where something does: a line for the log, without
    // its final period; empty otherwise. Asked before start(), which opens the port.
    QString failure() const;
    // The start-up, then READY=1.
    void start();

private:
    enum class ReloadCause { Signal, FileChanged };

    // changedPaths: the files that changed, for a reload by the watch.
    void reload(ReloadCause cause, const QStringList &changedPaths = {});
    // A warning line for each driven relay's table with cells that never act.
    void logNeverActingCells();
    void stop(int signal);
    QString statusNow() const;
    // Sends the status line where it changed.
    void updateStatus();

    ProgramModel &program_;
    ServiceOptions options_;
    QString version_;
    QString schedulePath_;
    SystemdNotifier notifier_;
    CloseSignals signals_{CloseSignals::SighupAction::Reload};
    ScheduleWatch watch_;
    // The switching thread's heartbeat, a child of the model's timer; none without the watchdog.
    QTimer *switchingHeartbeat_ = nullptr;
    QString status_;
    bool started_ = false;
    bool stopping_ = false;
};

} // namespace programmateur
