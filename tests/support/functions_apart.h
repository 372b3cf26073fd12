#pragma once

#include <QStringList>
#include <QTest>

namespace programmateur {

// CTest runs the functions of a test program that mostly wait as tests of their own, beside the others,
// and leaves them out of the run of the rest through PROGRAMMATEUR_SKIP_FUNCTIONS (names separated by
// commas). Called from the program's init().
inline void SkipFunctionsRunApart() {
    const QStringList skipped = qEnvironmentVariable("PROGRAMMATEUR_SKIP_FUNCTIONS").split(u',');
    if (skipped.contains(QLatin1String(QTest::currentTestFunction())))
        QSKIP("run as a test of its own");
}

} // namespace programmateur
