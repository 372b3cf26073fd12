#pragma once

#include <QIcon>

namespace programmateur {

// The program's icon, the packaged one, from the program's resources: set on the application, so that
// every window shows it, and on the main window.
QIcon programIcon();

} // namespace programmateur
