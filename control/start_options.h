#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace programmateur {

// How the program starts. Without options a person answers the setup dialog and presses Start.
struct TStartOptions {
    // --port NAME: no setup dialog; NAME is the Device, the other settings keep their defaults, and
    // start-up failures go to standard error instead of an error box.
    std::optional<QString> Port;
    // --start: Start runs by itself after the start-up, and the relay is set as the last day's switching
    // times would have left it.
    bool Start = false;
};

// The outcome of reading the command line: options to run with, or a text to print and an exit code.
struct TCommandLine {
    TStartOptions Options;
    bool Exit = false;
    int ExitCode = 0;
    // For standard output when ExitCode is 0, standard error otherwise.
    std::string Text;
};

// Reads the arguments after the program name: --port NAME (or --port=NAME), --start, --help, --version.
TCommandLine ParseCommandLine(const std::vector<std::string> &arguments, const std::string &version);

} // namespace programmateur
