#include <QByteArray>
#include <QtGlobal>

namespace {

// A test program started by hand, without QT_QPA_PLATFORM, runs under the offscreen platform as CTest runs
// it, instead of ending when no display is reachable. This runs before main, so before the application
// object reads the variable; a platform chosen in the environment is kept.
const bool offscreenByDefault = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}();

} // namespace
