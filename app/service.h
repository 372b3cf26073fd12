#pragma once

#include "app/command_line.h"
#include "app/schedule_watch.h"
#include "app/systemd_notifier.h"
#include "control/program_model.h"
#include "system/close_signals.h"

#include <QObject>
#include <QString>

namespace programmateur {

// The program as a systemd service: the model without a window, started as the window starts with
// --port and --start, and what a service adds around it. The journal is its history: each switching is a
// line on standard error, and no history is kept in memory. The table is loaded again when its file
// changes and on SIGHUP; SIGTERM, SIGINT and SIGQUIT close it as they close the window. systemd hears of
// the start-up, the reloads and the stop, sees the relay's state in the status line, and gets a watchdog
// ping from the switching thread at each boundary of the second.
//
// On the main thread. Every failure is a line of the log; a reload that fails keeps the table in place.
class Service : public QObject {
    Q_OBJECT

public:
    // The working directory holds the schedule file.
    Service(ProgramModel &program, const ServiceOptions &options, const QString &version);

    // The start-up, then READY=1.
    void start();

private:
    enum class ReloadCause { Signal, FileChanged };

    void reload(ReloadCause cause);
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
    QString status_;
    bool started_ = false;
    bool stopping_ = false;
};

} // namespace programmateur
