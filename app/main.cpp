#include "control/close_signals.h"
#include "control/program.h"
#include "control/start_options.h"
#include "ui/unit1.h"
#ifdef PROGRAMMATEUR_REMOTE
#include "remote/mqtt_options.h"
#include "remote/program_remote.h"
#endif

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

using namespace programmateur;

namespace {

// A hook for the benchmark of switchings while the window's thread is busy:
// PROGRAMMATEUR_FREEZE_WINDOW=AFTER_MS:FOR_MS[:EVERY_MS] holds the window's thread for FOR_MS
// milliseconds, AFTER_MS milliseconds after the window is shown, and again every EVERY_MS milliseconds
// when that is given.
void FreezeWindowOnRequest(QObject &context) {
    const QStringList values = qEnvironmentVariable("PROGRAMMATEUR_FREEZE_WINDOW").split(u':');
    if (values.size() < 2 || values.size() > 3)
        return;
    bool ok[3] = {true, true, true};
    const int after = values[0].toInt(&ok[0]);
    const int hold = values[1].toInt(&ok[1]);
    const int every = values.size() == 3 ? values[2].toInt(&ok[2]) : 0;
    if (!ok[0] || !ok[1] || !ok[2] || after < 0 || hold <= 0 || every < 0)
        return;
    const auto freeze = [hold] { std::this_thread::sleep_for(std::chrono::milliseconds(hold)); };
    QTimer::singleShot(after, &context, [&context, freeze, every] {
        freeze();
        if (every == 0)
            return;
        auto *again = new QTimer(&context);
        QObject::connect(again, &QTimer::timeout, &context, freeze);
        again->start(every);
    });
}

} // namespace

int main(int argc, char *argv[]) {
    // The command line is read before the window system is reached, so that --help, --version and a bad
    // option answer without a display.
#ifdef PROGRAMMATEUR_REMOTE
    std::optional<TMqttSettings> mqtt;
    const TOptionsCheck mqttCheck = MqttOptionsCheck(mqtt);
#else
    // A build without the remote control refuses its options rather than ignore them.
    const TOptionsCheck mqttCheck = [](const TMqttOptions &options) {
        const bool asked =
            options.Url || options.Id || options.CredentialsFile || options.CaFile || options.Forget;
        return asked ? QStringLiteral("The remote control over MQTT is not part of this build.") : QString();
    };
#endif
    const TCommandLine line = ParseCommandLine(ArgumentsOf(argc, argv), PROGRAMMATEUR_VERSION, mqttCheck);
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
    // On this thread's event loop, and connected once the start-up has ended.
#ifdef PROGRAMMATEUR_REMOTE
    std::unique_ptr<TProgramRemote> remote;
    if (mqtt)
        remote = std::make_unique<TProgramRemote>(program, *mqtt, QStringLiteral(PROGRAMMATEUR_VERSION));
#endif
    QObject::connect(&form, &TForm1::Closed, &application, [] { QCoreApplication::exit(0); });
    TCloseSignals closeSignals;
    QObject::connect(&closeSignals, &TCloseSignals::Received, &form, &QWidget::close);
    form.show();
    FreezeWindowOnRequest(form);
    application.exec();
    return 0;
}
