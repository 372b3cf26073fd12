#pragma once

#include <QTest>

// Compares a widget's accessible name where the Qt build has accessibility; a build without it has no
// names to compare.
#if QT_CONFIG(accessibility)
#define COMPARE_ACCESSIBLE_NAME(widget, name) QCOMPARE((widget)->accessibleName(), name)
#else
#define COMPARE_ACCESSIBLE_NAME(widget, name) (void)(widget)
#endif
