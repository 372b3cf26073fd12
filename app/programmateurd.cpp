#include "app/service.h"
#include "control/close_signals.h"
#include "control/program.h"
#include "control/start_options.h"
#include "remote/program_remote.h"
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
    std::optional<TMqttSettings> mqtt;
    const TServiceCommandLine line =
        ParseServiceCommandLine(ArgumentsOf(argc, argv), PROGRAMMATEUR_VERSION, MqttOptionsCheck(mqtt));
    if (line.Exit) {
        std::fputs(line.Text.c_str(), line.ExitCode == 0 ? stdout : stderr);
        return line.ExitCode;
    }
    // journald files each line of standard error under the priority in front of it.
    SetLogPriorityPrefixes(true);
    TCloseSignals::Block();
    QCoreApplication application(argc, argv);
    if (line.Options.Dir && !QDir::setCurrent(*line.Options.Dir)) {
        WriteLogLine(TLogPriority::Error, "Could not change into the directory " + *line.Options.Dir + ".");
        return EXIT_FAILURE;
    }

    TProgram program;
    TService service(program, line.Options, QStringLiteral(PROGRAMMATEUR_VERSION));
    // As in the window: it connects once the start-up has ended, and ends before the model.
    std::unique_ptr<TProgramRemote> remote;
    if (mqtt)
        remote = std::make_unique<TProgramRemote>(program, *mqtt, QStringLiteral(PROGRAMMATEUR_VERSION));
    service.Start();
    application.exec();
    return 0;
}
