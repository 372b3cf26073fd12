#pragma once

#include <QByteArray>

namespace programmateur {

// What `NAME --version` prints: the name and the version, then the licence in one line. Written out here
// rather than taken from the programs, so that the tests check it.
inline QByteArray versionText(const QByteArray &program, const QByteArray &version) {
    return program + ' ' + version +
           "\nLicense GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n";
}

} // namespace programmateur
