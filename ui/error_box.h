#pragma once

#include <QString>

class QWidget;

namespace programmateur {

enum class ErrorBoxChoice { Ok, Abort };

// The text of the error box: the message with a full stop, the detail (what the failure concerns and
// why) on a line of its own where there is one, then what the two buttons do.
QString errorBoxText(const QString &message, const QString &detail = {});

// Shows the modal error box owned by owner, a new box each time so that "&OK" stays the default.
// Esc and the close box press "&OK". The text is shown as plain text. When there is no memory for the
// box, the message goes to standard error instead and the choice is "&OK".
ErrorBoxChoice showErrorBox(QWidget *owner, const QString &message, const QString &detail = {});

} // namespace programmateur
