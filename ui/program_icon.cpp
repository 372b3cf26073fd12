/*
 * Builds a fresh QIcon from an embedded PNG at each call.
 */
#include "ui/program_icon.h"

namespace programmateur {

QIcon programIcon() {
    // The ":/" prefix reads Qt's resources, whatever the working directory.
    return QIcon(QStringLiteral(":/programmateur/programmateur.png"));
}

} // namespace programmateur
