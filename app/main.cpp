#include "control/program.h"
#include "control/start_options.h"
#include "system/close_signals.h"
#include "ui/main_window.h"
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
void freezeWindowOnRequest(QObject &context) {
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
    std::optional<MqttSettings> mqtt;
    const OptionsCheck mqttCheck = mqttOptionsCheck(mqtt);
#else
    // A build without the remote control refuses its options rather than ignore them.
    const OptionsCheck mqttCheck = [](const MqttOptions &options) {
        const bool asked =
            options.url || options.id || options.credentialsFile || options.caFile || options.forget;
        return asked ? QStringLiteral("The remote control over MQTT is not part of this build.") : QString();
    };
#endif
    const CommandLine line = parseCommandLine(argumentsOf(argc, argv), PROGRAMMATEUR_VERSION, mqttCheck);
    if (line.exit) {
        std::fputs(line.text.c_str(), line.exitCode == 0 ? stdout : stderr);
        return line.exitCode;
    }
    CloseSignals::block();
    // Qt scales every window by the screen's pixel density by itself, and takes its own options
    // (-platform, -display, ...) out of argv.
    QApplication application(argc, argv);

    ProgramModel program;
    program.runControl.setOptions(line.options);
    MainWindow form(program);
    // On this thread's event loop, and connected once the start-up has ended.
#ifdef PROGRAMMATEUR_REMOTE
    std::unique_ptr<ProgramRemote> remote;
    if (mqtt)
        remote = std::make_unique<ProgramRemote>(program, *mqtt, QStringLiteral(PROGRAMMATEUR_VERSION));
#endif
    QObject::connect(&form, &MainWindow::closed, &application, [] { QCoreApplication::exit(0); });
    CloseSignals closeSignals;
    QObject::connect(&closeSignals, &CloseSignals::received, &form, &QWidget::close);
    form.show();
    freezeWindowOnRequest(form);
    application.exec();
    return 0;
}
