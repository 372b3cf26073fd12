/*
 * Turns the program's arguments into options, or into a text to show instead of a run.
 * ParseCommandLine reads from left to right, and the first help request, version request or fault
 * ends the walk: its result starts from empty options, so those gathered before it are dropped.
 */
#include "control/start_options.h"

namespace programmateur {

namespace {

const char *const Usage =
    "Usage: programmateur [--port NAME] [--start]\n"
    "A daily time switch for relay 1 of a USB relay board. It keeps its table in\n"
    "Recette0.txt in the working directory.\n"
    "\n"
    "  --port NAME  open the serial port NAME (COM4, /dev/ttyUSB0, a /dev/serial/by-id/\n"
    "               link) at 9600 baud, 8 data bits, no parity, 1 stop bit, without\n"
    "               asking in the setup dialog; failures at start-up go to standard\n"
    "               error, and a port that is missing is opened once it appears\n"
    "  --start      start switching at once, with the relay set as the table's last\n"
    "               24 hours would have left it\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

TCommandLine Failure(const std::string &problem) {
    return {{}, true, 2, "programmateur: " + problem + "\n" + Usage};
}

} // namespace

TCommandLine ParseCommandLine(const std::vector<std::string> &arguments, const std::string &version) {
    TCommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--help" || argument == "-h")
            return {{}, true, 0, Usage};
        if (argument == "--version")
            return {{}, true, 0, "programmateur " + version + "\n"};
        if (argument == "--start") {
            line.Options.Start = true;
        } else if (argument == "--port" || argument.starts_with("--port=")) {
            std::string name;
            if (argument == "--port") {
                // The next argument is the name whatever it looks like: "--port --start" gives a
                // port named "--start" and starts nothing.
                if (++i == arguments.size())
                    return Failure("--port needs a port name");
                name = arguments[i];
            } else {
                // "--port=" is 7 characters long, so "--port=COM4" leaves "COM4"; with nothing
                // after the sign the port is set, to an empty name.
                name = argument.substr(7);
            }
            // A repeated --port overwrites the earlier one, so the last name wins.
            line.Options.Port = QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
        } else {
            return Failure("unknown argument " + argument);
        }
    }
    return line;
}

} // namespace programmateur
