#include "app/command_line.h"

#include "remote/mqtt_command_line.h"
#include "system/file_name.h"
#include "system/log.h"
#include "system/standard_error.h"

#include <QCommandLineParser>

#include <cstdio>
#ifdef PROGRAMMATEUR_REMOTE
#include <QSysInfo>
#endif

#include <utility>

namespace programmateur {

namespace {

// What --version prints under the program's name and version.
constexpr const char *LicenceLine =
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n";

// What the window program's --help prints: the options of this build, with the port names and the place of
// the start-up's failures of its system.
std::string usage() {
#ifdef _WIN32
    const char *port = "  --port NAME  open the serial port NAME (COM4, COM12) at 9600 baud, 8 data bits,\n"
                       "               no parity, 1 stop bit, without asking in the setup dialog;\n"
                       "               failures at start-up go to the console it was started from, or\n"
                       "               else to %LOCALAPPDATA%\\Programmateur\\programmateur.log, and a\n"
                       "               port that is missing is opened once it appears\n";
    const char *edit = "  --edit       edit Recette0.txt in the working directory without opening a\n"
                       "               port: Save writes the file, and Start only shows what would\n"
                       "               switch\n";
#else
    const char *port = "  --port NAME  open the serial port NAME (COM4, /dev/ttyUSB0, a /dev/serial/by-id/\n"
                       "               link) at 9600 baud, 8 data bits, no parity, 1 stop bit, without\n"
                       "               asking in the setup dialog; failures at start-up go to standard\n"
                       "               error, and a port that is missing is opened once it appears\n";
    const char *edit = "  --edit       edit Recette0.txt in the working directory without opening a\n"
                       "               port, beside the service programmateurd that holds the board:\n"
                       "               Save writes the file, and Start only shows what would switch\n";
#endif
#ifdef PROGRAMMATEUR_REMOTE
    const char *remoteSynopsis = " [--mqtt URL [MQTT OPTION...]]";
    const char *remote = mqttUsage();
#else
    // A build without the remote control lists none of its options, which it refuses.
    const char *remoteSynopsis = "";
    const char *remote = "";
#endif
    return std::string("Usage: programmateur [--port NAME] [--start]") + remoteSynopsis +
           "\n"
           "       programmateur --edit\n"
           "A daily time switch for relay 1 of a USB relay board. It keeps its table in\n"
           "Recette0.txt, and the manual override in programmateur.state, in the working\n"
           "directory.\n"
           "\n" +
           port +
           "  --start      start switching at once, with the relay set as the manual override\n"
           "               in force says, or else as the table's last 24 hours would have\n"
           "               left it\n" +
           edit + remote +
           "  -h, --help   show this text\n"
           "  --version    show the version\n"
           "\n"
           "Qt's own options, such as -platform NAME or -style NAME, are passed on to Qt.\n";
}

// What the service's --help prints.
std::string serviceUsage() {
    return std::string("Usage: programmateurd --port NAME [--dir DIR] [--mqtt URL [MQTT OPTION...]]\n"
                       "The daily time switch as a service, without a window: it switches relay 1 of a\n"
                       "USB relay board at the start and end times of the table in Recette0.txt, and\n"
                       "tells systemd how it is doing. It reloads the table when the file changes and\n"
                       "on SIGHUP, and switches the relay off and ends on SIGTERM, SIGINT or SIGQUIT.\n"
                       "A manual override kept in programmateur.state, beside Recette0.txt, is resumed.\n"
                       "\n"
                       "  --port NAME  the serial port of the board (/dev/ttyUSB0, a /dev/serial/by-id/\n"
                       "               link, COM4), opened at 9600 baud, 8 data bits, no parity, 1 stop\n"
                       "               bit; a port that is missing is opened once it appears\n"
                       "  --dir DIR    the folder of Recette0.txt (default: the working directory)\n") +
           mqttUsage() +
           "  -h, --help   show this text\n"
           "  --version    show the version\n";
}

// The options that QApplication takes out of argv (-display to -visual only under X11), each written
// -name or --name. They are accepted here so that they are not refused; QApplication reads them later.
QList<QCommandLineOption> qtWindowOptionList() {
    QList<QCommandLineOption> options;
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "style",
                             "stylesheet", "display", "geometry", "name", "title", "visual"})
        options << QCommandLineOption(name, {}, "value");
    for (const char *name : {"reverse", "widgetcount", "testability", "nograb", "dograb"})
        options << QCommandLineOption(name);
    return options;
}

std::string local(const QString &text) {
    return text.toLocal8Bit().toStdString();
}

// A bad command line: the reason on a line of its own, then where to find the usage. The reason may quote
// what was typed: its control characters go out escaped, not to the terminal.
CommandLineExit refusal(const CommandLineSyntax &syntax, const QString &reason) {
    return CommandLineExit{2, syntax.program + ": " + local(escapeControlCharacters(reason)) + "\nTry '" +
                                  syntax.program + " --help' for more information.\n"};
}

// The option as it was typed, with its dashes and without a value after '=', for an unknown option's
// name as the parser gives it (without dashes).
QString typedOption(const QStringList &arguments, const QString &name) {
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(u'-'))
            continue;
        QString typed = argument.section(u'=', 0, 0);
        qsizetype dashes = 0;
        while (dashes < typed.size() && typed.at(dashes) == u'-' && dashes < 2)
            ++dashes;
        if (typed.mid(dashes) == name)
            return typed;
    }
    return "--" + name;
}

// Ends the program that line is read for with exit.
template <typename Options> void setExit(ParsedCommandLine<Options> &line, const CommandLineExit &exit) {
    line.exit = true;
    line.exitCode = exit.exitCode;
    line.text = exit.text;
}

// The remote control's options, once all options are read: their check leaves the settings to run with in
// line, or a problem that ends the program as a bad option does.
template <typename Options>
void checkMqtt(const CommandLineSyntax &syntax, const QCommandLineParser &parser,
               ParsedCommandLine<Options> &line) {
    const MqttOptions options = mqttOptionsOf(parser);
#ifdef PROGRAMMATEUR_REMOTE
    MqttCheck check = checkMqttOptions(options, QSysInfo::machineHostName());
    line.mqtt = std::move(check.settings);
    const QString problem = check.error;
#else
    // A build without the remote control refuses its options rather than ignore them.
    const QString problem = options.given()
                                ? QStringLiteral("The remote control over MQTT is not part of this build.")
                                : QString();
#endif
    if (!problem.isEmpty())
        setExit(line, refusal(syntax, problem));
}

} // namespace

int printCommandLineExit(int exitCode, const std::string &text) {
    if (exitCode == 0) {
        std::fputs(text.c_str(), stdout);
        return exitCode;
    }
    for (const QByteArray &line : QByteArray::fromStdString(text).split('\n'))
        if (!line.isEmpty())
            writeLogLine(LogPriority::Error, QUtf8StringView(line));
    return exitCode;
}

QStringList argumentsOf(int argc, const char *const argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
#ifdef _WIN32
        arguments << QString::fromLocal8Bit(argv[i]);
#else
        // A port name is bytes, which need not be UTF-8: kept without loss.
        arguments << fileNameFromBytes(QByteArray(argv[i]));
#endif
    return arguments;
}

std::optional<CommandLineExit> readCommandLine(const CommandLineSyntax &syntax, const QStringList &arguments,
                                               QCommandLineParser &parser) {
    const auto failure = [&](const QString &reason) { return refusal(syntax, reason); };
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version("version");
    // Single-dash words are whole option names, as Qt's own options are written (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(help);
    parser.addOption(version);
    parser.addOptions(syntax.options);
    if (syntax.qtWindowOptions)
        parser.addOptions(qtWindowOptionList());
    if (!parser.parse(QStringList{QString::fromStdString(syntax.program)} + arguments)) {
        if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
            return failure("Unknown option '" + typedOption(arguments, unknown.constFirst()) + "'.");
        return failure(parser.errorText());
    }
    if (const QStringList positional = parser.positionalArguments(); !positional.isEmpty())
        return failure("Unexpected argument '" + positional.first() + "'.");
    for (const QCommandLineOption &option : syntax.options) {
        if (option.valueName().isEmpty())
            continue;
        const QString name = "--" + option.names().constLast();
        for (const QString &value : parser.values(option)) {
            if (value.isEmpty())
                return failure("The value of '" + name + "' is empty.");
            if (value.startsWith(u'-'))
                return failure("The value of '" + name + "' may not begin with '-': '" + value + "'.");
        }
    }
    if (parser.isSet(help))
        return CommandLineExit{0, syntax.usage};
    if (parser.isSet(version))
        return CommandLineExit{0, syntax.program + " " + syntax.version + "\n" + LicenceLine};
    return std::nullopt;
}

CommandLine parseCommandLine(const QStringList &arguments, const std::string &version) {
    const QCommandLineOption port("port", {}, "NAME");
    const QCommandLineOption start("start");
    const QCommandLineOption edit("edit");
    const CommandLineSyntax syntax{"programmateur", usage(), version,
                                   QList<QCommandLineOption>{port, start, edit} + mqttCommandLineOptions(),
                                   true};
    QCommandLineParser parser;
    CommandLine line;
    if (const std::optional<CommandLineExit> exit = readCommandLine(syntax, arguments, parser)) {
        setExit(line, *exit);
        return line;
    }
    // An edit opens no port and switches nothing: an option that asks for either contradicts it. Nor does it
    // take the remote control, which the program that switches holds.
    const QCommandLineOption mqtt = mqttCommandLineOptions().constFirst();
    for (const QCommandLineOption *other : {&port, &start, &mqtt}) {
        if (parser.isSet(edit) && parser.isSet(*other)) {
            setExit(line,
                    refusal(syntax, "'--edit' cannot be used with '--" + other->names().constFirst() + "'."));
            return line;
        }
    }
    if (parser.isSet(port))
        line.options.port = parser.value(port);
    line.options.start = parser.isSet(start);
    line.options.edit = parser.isSet(edit);
    checkMqtt(syntax, parser, line);
    return line;
}

ServiceCommandLine parseServiceCommandLine(const QStringList &arguments, const std::string &version) {
    const QCommandLineOption port("port", {}, "NAME");
    const QCommandLineOption dir("dir", {}, "DIR");
    const CommandLineSyntax syntax{"programmateurd", serviceUsage(), version,
                                   QList<QCommandLineOption>{port, dir} + mqttCommandLineOptions(), false};
    QCommandLineParser parser;
    ServiceCommandLine line;
    std::optional<CommandLineExit> exit = readCommandLine(syntax, arguments, parser);
    if (!exit && !parser.isSet(port))
        exit = refusal(syntax, "The option '--port' is required.");
    if (exit) {
        setExit(line, *exit);
        return line;
    }
    line.options.port = parser.value(port);
    if (parser.isSet(dir))
        line.options.dir = parser.value(dir);
    checkMqtt(syntax, parser, line);
    return line;
}

} // namespace programmateur
