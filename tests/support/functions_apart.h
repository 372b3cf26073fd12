#pragma once

#include <QStringList>
#include <QTest>

namespace programmateur {

// The functions of a test program that mostly wait run as processes of their own, side by side with the
// other waiting tests (tests/side_by_side.sh), and the run of the rest leaves them out through
// PROGRAMMATEUR_SKIP_FUNCTIONS (names separated by commas). Called from the program's init().
inline void skipFunctionsRunApart() {
    const QStringList skipped = qEnvironmentVariable("PROGRAMMATEUR_SKIP_FUNCTIONS").split(u',');
    if (skipped.contains(QLatin1String(QTest::currentTestFunction())))
        QSKIP("run as a process of its own");
}

} // namespace programmateur
