#include "app/window_program.h"

#include "app/command_line.h"
#include "control/program_model.h"
#include "system/close_signals.h"
#ifndef _WIN32
#include "system/free_descriptors.h"
#endif
#include "system/log.h"
#include "ui/main_window.h"
#include "ui/program_icon.h"
#ifdef PROGRAMMATEUR_REMOTE
#include "remote/program_remote.h"
#endif

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "system/standard_streams_win.h"

#include <windows.h>
#endif

namespace programmateur {

namespace {

// Qt's messages while the application connects to the display, held back until it has: without a display
// Qt writes several lines of its own and ends the process with SIGABRT. Main thread only.
std::vector<std::pair<QtMsgType, QString>> &heldMessages() {
    static std::vector<std::pair<QtMsgType, QString>> held;
    return held;
}

QtMessageHandler logHandler = nullptr;

// Sends the held messages on to the log.
void releaseHeldMessages() {
    for (const auto &[type, message] : heldMessages())
        logHandler(type, QMessageLogContext(), message);
    heldMessages().clear();
}

// Holds each message; where no window system can be reached, says so in one line and exits with 1 in
// place of Qt's fatal end.
void holdWhileConnecting(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtFatalMsg) {
        heldMessages().emplace_back(type, message);
        return;
    }
    if (message.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
        writeLogLine(LogPriority::Error, "programmateur: No display found. On a machine without one, run the "
                                         "service programmateurd instead.");
        // The line is written by the log's own thread: it goes out before the process ends.
        (void)flushLog(std::chrono::seconds(1));
        std::_Exit(1);
    }
    releaseHeldMessages();
    logHandler(type, context, message);
}

#ifdef _WIN32
// What the command line ends the program with, in a box: --help and --version as information, a refusal
// as an error. For a program whose standard streams lead nowhere.
int showCommandLineExit(int exitCode, const std::string &text) {
    const std::wstring wide = QString::fromLocal8Bit(text).trimmed().toStdWString();
    MessageBoxW(nullptr, wide.c_str(), L"Programmateur",
                MB_OK | MB_SETFOREGROUND | (exitCode == 0 ? MB_ICONINFORMATION : MB_ICONERROR));
    return exitCode;
}
#endif

// Where the command line's answer and the log go: the standard streams where they lead somewhere. On
// Windows, where they lead nowhere (a shortcut, the Task Scheduler), the answer goes to a box and the log to
// the log file. Returns the exit code when the command line ends the program.
std::optional<int> answerCommandLine(const CommandLine &line) {
#ifdef _WIN32
    if (connectStandardStreams() == StandardErrorPlace::None) {
        if (line.exit)
            return showCommandLineExit(line.exitCode, line.text);
        openLogFile(defaultLogFilePath());
    }
#endif
    if (line.exit)
        return printCommandLineExit(line.exitCode, line.text);
    return std::nullopt;
}

// Says in one line why the program cannot run, and gives the exit code that ends it.
int endAtStart(const QString &line) {
    writeLogLine(LogPriority::Error, line);
    return EXIT_FAILURE;
}

} // namespace

int runWindowProgram(int argc, char *argv[], const std::function<void(QWidget &window)> &afterShown) {
    // The command line is read before the window system is reached, so that --help, --version and a bad
    // option answer without a display.
    const CommandLine line = parseCommandLine(argumentsOf(argc, argv), PROGRAMMATEUR_VERSION);
    if (const std::optional<int> exitCode = answerCommandLine(line))
        return *exitCode;
    CloseSignals::block();
#ifndef _WIN32
    // Checked before the event loop is made, which would end the process with SIGTRAP without enough.
    if (const int free = freeDescriptors(NeededFreeDescriptors); free < NeededFreeDescriptors)
        return endAtStart(
            QStringLiteral("programmateur: Too few file descriptors: %1 are free, and the program "
                           "needs %2 (raise the limit: ulimit -n).")
                .arg(free)
                .arg(NeededFreeDescriptors));
#endif
    // Qt scales every window by the screen's pixel density by itself, and takes its own options
    // (-platform, -display, ...) out of argv.
    sendQtMessagesToTheLog();
    logHandler = qInstallMessageHandler(holdWhileConnecting);
    QApplication application(argc, argv);
    qInstallMessageHandler(logHandler);
    releaseHeldMessages();
    QApplication::setWindowIcon(programIcon());

    MachineParts machine;
    ProgramModel program(machine.port, machine.timer, systemClock(), ProgramModel::Threads::Switching);
    // Before the port is opened: a program that could not switch, or not be stopped, ends instead.
    if (!program.threadsStarted())
        return endAtStart("programmateur: Could not start the switching thread.");
    CloseSignals closeSignals;
    if (!closeSignals.failure().isEmpty())
        return endAtStart("programmateur: Could not listen for the close signals: " + closeSignals.failure() +
                          ".");
    program.runControl().setOptions(line.options);
    MainWindow form(program);
    // On this thread's event loop, and connected once the start-up has ended.
#ifdef PROGRAMMATEUR_REMOTE
    std::unique_ptr<ProgramRemote> remote;
    if (line.mqtt)
        remote = std::make_unique<ProgramRemote>(program, *line.mqtt, QStringLiteral(PROGRAMMATEUR_VERSION));
#endif
    QObject::connect(&form, &MainWindow::closed, &application, [] { QCoreApplication::exit(0); });
    QObject::connect(&closeSignals, &CloseSignals::received, &form, &MainWindow::closeForProgram);
    form.show();
    if (afterShown)
        afterShown(form);
    application.exec();
    return 0;
}

} // namespace programmateur
