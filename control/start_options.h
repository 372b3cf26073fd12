#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

class QCommandLineParser;

namespace programmateur {

// The remote control's options as the command line gives them; remote/ checks them (checkMqttOptions).
struct MqttOptions {
    std::optional<QString> url;             // --mqtt URL
    std::optional<QString> id;              // --mqtt-id ID
    std::optional<QString> credentialsFile; // --mqtt-credentials FILE
    std::optional<QString> caFile;          // --mqtt-ca FILE
    bool forget = false;                    // --mqtt-forget
};

// How the program starts. Without options a person answers the setup dialog and presses Start.
struct StartOptions {
    // --port NAME: no setup dialog; NAME is the Device, the other settings keep their defaults, and
    // start-up failures go to standard error instead of an error box.
    std::optional<QString> port;
    // --start: Start runs by itself after the start-up, and the relay is set as the last day's switching
    // times would have left it.
    bool start = false;
    // --edit: no setup dialog and no port; the table of the working directory is loaded for a person to
    // edit and save beside the service that holds the port. Start and Stop then send nothing.
    bool edit = false;
    // --mqtt and the options that go with it.
    MqttOptions mqtt;
};

// The outcome of reading the command line: options to run with, or a text to print and an exit code.
struct CommandLine {
    StartOptions options;
    bool exit = false;
    int exitCode = 0;
    // For standard output when exitCode is 0, standard error otherwise.
    std::string text;
};

// How the service starts: it always starts switching at once, as the window does with --port and --start.
struct ServiceOptions {
    // --port NAME, required.
    QString port;
    // --dir DIR: the folder of the schedule file, which the service makes its working directory; none
    // for the working directory it was started in.
    std::optional<QString> dir;
    // --mqtt and the options that go with it, as the window takes them.
    MqttOptions mqtt;
};

// The outcome of reading the service's command line, as CommandLine.
struct ServiceCommandLine {
    ServiceOptions options;
    bool exit = false;
    int exitCode = 0;
    std::string text;
};

// The arguments after the program name, as the operating system passed them.
QStringList argumentsOf(int argc, const char *const argv[]);

// Checks the options once they are read: empty when they are sound, otherwise a sentence that says what
// is wrong, which ends the program with the usage and exit code 2.
// Both programs check the remote control's options with the same function.
using OptionsCheck = std::function<QString(const MqttOptions &options)>;

// Reads the arguments after the program name: --port NAME (or --port=NAME), --start, --edit (with neither
// of the two, nor --mqtt), the --mqtt options with their check, --help or -h, --version, and Qt's own
// options, which are left for QApplication. Needs no application object, so that a bad option is reported
// before the window system is reached.
CommandLine parseCommandLine(const QStringList &arguments, const std::string &version,
                             const OptionsCheck &check = {});

// The --mqtt options, for every program that offers the remote control, and their values once parsed.
QList<QCommandLineOption> mqttCommandLineOptions();
MqttOptions mqttOptionsOf(const QCommandLineParser &parser);

// Reads the service's arguments after the program name: --port NAME (required), --dir DIR, the --mqtt
// options with their check, --help or -h, --version; nothing of Qt's window options.
ServiceCommandLine parseServiceCommandLine(const QStringList &arguments, const std::string &version,
                                           const OptionsCheck &check = {});

// What a program's command line is made of, for the parse that the programs share.
struct CommandLineSyntax {
    // Begins each error line.
    std::string program;
    // Printed by --help, and after an error line.
    std::string usage;
    // Printed by --version after the program's name.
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

// Parses the arguments after the program name into parser. Options are written --name or -name, a value
// after a blank or after '='. A value that is empty or begins with '-' is refused: it is most often a
// forgotten value followed by the next option. Returns an exit for --help, --version and every error,
// nothing when the program goes on with the values in parser.
std::optional<CommandLineExit> readCommandLine(const CommandLineSyntax &syntax, const QStringList &arguments,
                                               QCommandLineParser &parser);

} // namespace programmateur
