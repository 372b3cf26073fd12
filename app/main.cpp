#include "control/close_signals.h"
#include "control/program.h"
#include "control/start_options.h"
#include "ui/unit1.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

using namespace programmateur;

namespace {

std::vector<std::string> Arguments(int argc, char *argv[]) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace

int main(int argc, char *argv[]) {
    // --help and --version answer without a display, before the window system is reached.
    TCommandLine line = ParseCommandLine(Arguments(argc, argv), PROGRAMMATEUR_VERSION);
    if (line.Exit && line.ExitCode == 0) {
        std::fputs(line.Text.c_str(), stdout);
        return 0;
    }
    TCloseSignals::Block();
    // Qt scales every window by the screen's pixel density by itself. It takes its own options
    // (-platform, -display, ...) out of argv; what is left is ours.
    QApplication application(argc, argv);
    line = ParseCommandLine(Arguments(argc, argv), PROGRAMMATEUR_VERSION);
    if (line.Exit) {
        std::fputs(line.Text.c_str(), line.ExitCode == 0 ? stdout : stderr);
        return line.ExitCode;
    }

    TProgram program;
    program.RunControl.SetOptions(line.Options);
    TForm1 form(program);
    QObject::connect(&form, &TForm1::Closed, &application, [] { QCoreApplication::exit(0); });
    TCloseSignals closeSignals;
    QObject::connect(&closeSignals, &TCloseSignals::Received, &form, &QWidget::close);
    form.show();
    application.exec();
    return 0;
}
