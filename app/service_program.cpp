#include "app/service_program.h"

#include "app/command_line.h"
#include "app/service.h"
#include "control/program_model.h"
#include "remote/program_remote.h"
#include "system/close_signals.h"
#include "system/free_descriptors.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <memory>

namespace programmateur {

int runServiceProgram(int argc, char *argv[], const std::function<void(ProgramModel &program)> &afterStart) {
    const ServiceCommandLine line = parseServiceCommandLine(argumentsOf(argc, argv), PROGRAMMATEUR_VERSION);
    if (line.exit)
        return printCommandLineExit(line.exitCode, line.text);
    CloseSignals::block();
    sendQtMessagesToTheLog();
    // Checked before the event loop is made, which would end the process with SIGTRAP without enough.
    if (const int free = freeDescriptors(NeededFreeDescriptors); free < NeededFreeDescriptors) {
        writeLogLine(LogPriority::Error,
                     QStringLiteral("Too few file descriptors: %1 are free, and the service "
                                    "needs %2 (raise LimitNOFILE).")
                         .arg(free)
                         .arg(NeededFreeDescriptors));
        return EXIT_FAILURE;
    }
    QCoreApplication application(argc, argv);
    if (line.options.dir && !QDir::setCurrent(*line.options.dir)) {
        writeLogLine(LogPriority::Error, "Could not change into the directory " + *line.options.dir + ".");
        return EXIT_FAILURE;
    }

    MachineParts machine;
    ProgramModel program(machine.port, machine.timer, systemClock(), ProgramModel::Threads::Switching);
    // Before the port is opened: a program that could not switch, or not be stopped, ends instead.
    if (!program.threadsStarted()) {
        writeLogLine(LogPriority::Error, "Could not start the switching thread.");
        return EXIT_FAILURE;
    }
    Service service(program, line.options, QStringLiteral(PROGRAMMATEUR_VERSION));
    if (const QString failure = service.failure(); !failure.isEmpty()) {
        writeLogLine(LogPriority::Error, failure + ".");
        return EXIT_FAILURE;
    }
    // As in the window: it connects once the start-up has ended, and ends before the model.
    std::unique_ptr<ProgramRemote> remote;
    if (line.mqtt)
        remote = std::make_unique<ProgramRemote>(program, *line.mqtt, QStringLiteral(PROGRAMMATEUR_VERSION));
    service.start();
    if (afterStart)
        afterStart(program);
    application.exec();
    return 0;
}

} // namespace programmateur
