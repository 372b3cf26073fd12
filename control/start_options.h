#pragma once

#include <QString>

#include <optional>

namespace programmateur {

// How the program starts. Without options a person answers the setup dialog and presses "Start".
struct StartOptions {
    // --port NAME: no setup dialog; NAME is the port name, the other settings keep their defaults, and
    // start-up failures go to standard error instead of an error box.
    std::optional<QString> port;
    // --start: the run starts by itself after the start-up, and the relay is set as the last day's switching
    // times would have left it.
    bool start = false;
    // --edit: no setup dialog and no port; the table of the working directory is loaded for a person to
    // edit and save beside the service that holds the port. Starting and stopping then send nothing.
    bool edit = false;
};

} // namespace programmateur
