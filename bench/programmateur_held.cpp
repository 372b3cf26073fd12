// programmateur-held: the window program with its window's thread held on request, for bench/window_held.
// PROGRAMMATEUR_FREEZE_WINDOW=AFTER_MS:FOR_MS[:EVERY_MS] holds the window's thread for FOR_MS
// milliseconds, AFTER_MS milliseconds after the window is shown, and again every EVERY_MS milliseconds
// when that is given. Without the variable, or with a value it does not read, it runs as the program does.
#include "app/window_program.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <thread>

namespace {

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
    return programmateur::runWindowProgram(argc, argv,
                                           [](QWidget &window) { freezeWindowOnRequest(window); });
}
