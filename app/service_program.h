#pragma once

#include <functional>

namespace programmateur {

class ProgramModel;

// The service from its command line to its end: reads the options, answers --help, --version and a bad
// option, then runs the model, the service around it and, where --mqtt asks for it, the remote control, on
// the main thread's event loop until a close signal comes. afterStart, when given, is called once with
// the model when the start-up is over, just before the event loop runs. Returns the process's exit code.
int runServiceProgram(int argc, char *argv[],
                      const std::function<void(ProgramModel &program)> &afterStart = {});

} // namespace programmateur
