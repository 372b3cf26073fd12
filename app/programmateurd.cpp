#include "app/service.h"
#include "control/program.h"
#include "control/start_options.h"
#include "remote/program_remote.h"
#include "system/close_signals.h"
#include "system/standard_error.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace programmateur;

// The time switch as a systemd service: the model alone, with no window system at all.
int main(int argc, char *argv[]) {
    std::optional<MqttSettings> mqtt;
    const ServiceCommandLine line =
        parseServiceCommandLine(argumentsOf(argc, argv), PROGRAMMATEUR_VERSION, mqttOptionsCheck(mqtt));
    if (line.exit) {
        std::fputs(line.text.c_str(), line.exitCode == 0 ? stdout : stderr);
        return line.exitCode;
    }
    // journald files each line of standard error under the priority in front of it.
    setLogPriorityPrefixes(true);
    CloseSignals::block();
    QCoreApplication application(argc, argv);
    if (line.options.dir && !QDir::setCurrent(*line.options.dir)) {
        writeLogLine(LogPriority::Error, "Could not change into the directory " + *line.options.dir + ".");
        return EXIT_FAILURE;
    }

    ProgramModel program;
    Service service(program, line.options, QStringLiteral(PROGRAMMATEUR_VERSION));
    // As in the window: it connects once the start-up has ended, and ends before the model.
    std::unique_ptr<ProgramRemote> remote;
    if (mqtt)
        remote = std::make_unique<ProgramRemote>(program, *mqtt, QStringLiteral(PROGRAMMATEUR_VERSION));
    service.start();
    application.exec();
    return 0;
}
