#pragma once

#include <functional>

class QWidget;

namespace programmateur {

// The window program from its command line to its end: reads the options, answers --help, --version and
// a bad option without a display, then runs the model, the window and, where the build has it and --mqtt
// asks for it, the remote control, on the main thread's event loop until the window closes or a close
// signal comes. When afterShown is given, it is called once with the window just after it is shown.
// Returns the process's exit code.
int runWindowProgram(int argc, char *argv[], const std::function<void(QWidget &window)> &afterShown = {});

} // namespace programmateur
