#include "app/window_program.h"

#include "app/command_line.h"
#include "control/program_model.h"
#include "system/close_signals.h"
#include "system/log.h"
#include "ui/main_window.h"
#include "ui/program_icon.h"
#ifdef PROGRAMMATEUR_REMOTE
#include "remote/program_remote.h"
#endif

#include <QApplication>

#include <cstdio>
#include <memory>

namespace programmateur {

int runWindowProgram(int argc, char *argv[], const std::function<void(QWidget &window)> &afterShown) {
    // The command line is read before the window system is reached, so that --help, --version and a bad
    // option answer without a display.
    const CommandLine line = parseCommandLine(argumentsOf(argc, argv), PROGRAMMATEUR_VERSION);
    if (line.exit)
        return printCommandLineExit(line.exitCode, line.text);
    CloseSignals::block();
    // Qt scales every window by the screen's pixel density by itself, and takes its own options
    // (-platform, -display, ...) out of argv.
    sendQtMessagesToTheLog();
    QApplication application(argc, argv);
    QApplication::setWindowIcon(programIcon());

    MachineParts machine;
    ProgramModel program(machine.port, machine.timer, systemClock(), ProgramModel::Threads::Switching);
    program.runControl().setOptions(line.options);
    MainWindow form(program);
    // On this thread's event loop, and connected once the start-up has ended.
#ifdef PROGRAMMATEUR_REMOTE
    std::unique_ptr<ProgramRemote> remote;
    if (line.mqtt)
        remote = std::make_unique<ProgramRemote>(program, *line.mqtt, QStringLiteral(PROGRAMMATEUR_VERSION));
#endif
    QObject::connect(&form, &MainWindow::closed, &application, [] { QCoreApplication::exit(0); });
    CloseSignals closeSignals;
    QObject::connect(&closeSignals, &CloseSignals::received, &form, &QWidget::close);
    form.show();
    if (afterShown)
        afterShown(form);
    application.exec();
    return 0;
}

} // namespace programmateur
