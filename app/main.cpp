#include "control/close_signals.h"
#include "control/program.h"
#include "control/start_options.h"
#include "ui/unit1.h"

#include <QApplication>

#include <cstdio>

using namespace programmateur;

int main(int argc, char *argv[]) {
    // The command line is read before the window system is reached, so that --help, --version and a bad
    // option answer without a display.
    const TCommandLine line = ParseCommandLine(ArgumentsOf(argc, argv), PROGRAMMATEUR_VERSION);
    if (line.Exit) {
        std::fputs(line.Text.c_str(), line.ExitCode == 0 ? stdout : stderr);
        return line.ExitCode;
    }
    TCloseSignals::Block();
    // Qt scales every window by the screen's pixel density by itself, and takes its own options
    // (-platform, -display, ...) out of argv.
    QApplication application(argc, argv);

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
