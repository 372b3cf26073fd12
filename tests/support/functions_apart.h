#pragma once

#include <QStringList>
#include <QTest>

namespace programmateur {

// The functions of a test program that mostly wait run as CTest tests of their own, at the same time as the
// other waiting tests, and the run of the rest leaves them out through PROGRAMMATEUR_SKIP_FUNCTIONS (names
// separated by commas). Called from the program's init().
inline void skipFunctionsRunApart() {
    const QStringList skipped = qEnvironmentVariable("PROGRAMMATEUR_SKIP_FUNCTIONS").split(u',');
    if (skipped.contains(QLatin1String(QTest::currentTestFunction())))
        QSKIP("run as a process of its own");
}

} // namespace programmateur
