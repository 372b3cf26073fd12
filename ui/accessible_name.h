#pragma once

#include <QString>
#include <QWidget>

namespace programmateur {

// Gives control the name that a screen reader says for it, where the Qt build has accessibility; a build
// without it has no such name to set.
inline void setAccessibleNameOf(QWidget *control, const QString &name) {
#if QT_CONFIG(accessibility)
    control->setAccessibleName(name);
#else
    Q_UNUSED(control);
    Q_UNUSED(name);
#endif
}

} // namespace programmateur
