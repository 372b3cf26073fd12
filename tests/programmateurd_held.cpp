// programmateurd-held: the service with one of its loops held on request, for test_service.
// PROGRAMMATEURD_HOLD=LOOP:AFTER_MS:FOR_MS, LOOP main or switching, holds that loop's thread for FOR_MS
// milliseconds, AFTER_MS milliseconds after the start-up. The held thread marks the hold on the notify
// socket, in order with what the service sends there: HOLD=begin as it begins, HOLD=middle halfway and
// HOLD=end as it ends. Without the variable, or with a value it does not read, it runs as the service
// does.
#include "app/service_program.h"
#include "control/program_model.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <thread>

#include <systemd/sd-daemon.h>

using namespace programmateur;

namespace {

void holdOnRequest(ProgramModel &program) {
    const QStringList values = qEnvironmentVariable("PROGRAMMATEURD_HOLD").split(u':');
    if (values.size() != 3 || (values[0] != "main" && values[0] != "switching"))
        return;
    bool ok[2] = {};
    const int after = values[1].toInt(&ok[0]);
    const int hold = values[2].toInt(&ok[1]);
    if (!ok[0] || !ok[1] || after < 0 || hold <= 0)
        return;
    QObject *loop = values[0] == "main" ? static_cast<QObject *>(&program.runControl()) : &program.timer();
    const auto holdThread = [hold] {
        const std::chrono::milliseconds half(hold / 2);
        sd_notify(0, "HOLD=begin");
        std::this_thread::sleep_for(half);
        sd_notify(0, "HOLD=middle");
        std::this_thread::sleep_for(std::chrono::milliseconds(hold) - half);
        sd_notify(0, "HOLD=end");
    };
    // Armed on the loop's own thread, so that the timer runs there.
    QMetaObject::invokeMethod(loop,
                              [loop, after, holdThread] { QTimer::singleShot(after, loop, holdThread); });
}

} // namespace

int main(int argc, char *argv[]) {
    return runServiceProgram(argc, argv, holdOnRequest);
}
