#pragma once

#include "control/start_options.h"
#ifdef PROGRAMMATEUR_REMOTE
#include "remote/mqtt_options.h"
#endif

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QCommandLineParser;

namespace programmateur {

// How the service starts: it always starts switching at once, as the window does with --port and --start.
struct ServiceOptions {
    // --port NAME, required.
    QString port;
    // --dir DIR: the folder of the schedule file, which the service makes its working directory; none
    // for the working directory it was started in.
    std::optional<QString> dir;
};

// The outcome of reading a program's command line: options to run with, or a text to print and an exit
// code.
template <typename Options> struct ParsedCommandLine {
    Options options;
#ifdef PROGRAMMATEUR_REMOTE
    // What the remote control runs with, once its options are checked: none without --mqtt.
    std::optional<MqttSettings> mqtt;
#endif
    bool exit = false;
    int exitCode = 0;
    // For standard output when exitCode is 0, standard error otherwise.
    std::string text;
};

using CommandLine = ParsedCommandLine<StartOptions>;
using ServiceCommandLine = ParsedCommandLine<ServiceOptions>;

// The arguments after the program name, as the operating system passed them.
QStringList argumentsOf(int argc, const char *const argv[]);

// Reads the window program's arguments after the program name: --port NAME (or --port=NAME), --start,
// --edit (with neither of the two, nor --mqtt), the --mqtt options, --help or -h, --version, and Qt's own
// options, which are left for QApplication. Needs no application object, so that a bad option is reported
// before the window system is reached. Once all are read, the --mqtt options are checked, their default
// ID made from the machine's host name; a problem ends the program as a bad option does. A build without
// the remote control (PROGRAMMATEUR_REMOTE undefined) refuses them rather than ignore them.
CommandLine parseCommandLine(const QStringList &arguments, const std::string &version);

// Reads the service's arguments after the program name: --port NAME (required), --dir DIR, the --mqtt
// options checked as the window program's, --help or -h, --version; nothing of Qt's window options.
ServiceCommandLine parseServiceCommandLine(const QStringList &arguments, const std::string &version);

// What a program's command line is made of, for the parse that the programs share.
struct CommandLineSyntax {
    // Begins each error line.
    std::string program;
    // Printed by --help, and after an error line.
    std::string usage;
    // Printed by --version after the program's name, above the line that names the licence.
    std::string version;
    // The program's own options besides --help, -h and --version.
    QList<QCommandLineOption> options;
    // Takes Qt's window-system options (-platform NAME, -style NAME, -reverse...) and leaves them for
    // QApplication, which removes them from argv when it is created.
    bool qtWindowOptions = false;
};

// A text to print and an exit code: 0 for --help and --version (standard output), 2 for a bad command
// line (standard error).
struct CommandLineExit {
    int exitCode = 0;
    std::string text;
};

// Prints what a command line ends the program with and returns its exit code: --help and --version on
// standard output, a refusal on the log at error priority, a line at a time.
int printCommandLineExit(int exitCode, const std::string &text);

// Parses the arguments after the program name into parser. Options are written --name or -name, a value
// after a blank or after '='. A value that is empty or begins with '-' is refused: it is most often a
// forgotten value followed by the next option. Returns an exit for --help, --version and every error,
// nothing when the program goes on with the values in parser.
std::optional<CommandLineExit> readCommandLine(const CommandLineSyntax &syntax, const QStringList &arguments,
                                               QCommandLineParser &parser);

} // namespace programmateur
