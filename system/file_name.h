#pragma once

#include <QByteArray>
#include <QString>

namespace programmateur {

// File names as bytes. On Linux a name is any bytes but '\0' and need not be UTF-8: a name from the
// command line is decoded without loss, each byte that is not part of valid UTF-8 kept as the code unit
// U+DC80 + byte (a lone surrogate, which no valid text holds), so that the name opens byte for byte. On
// Windows names are text and these are plain UTF-8 conversions.

// The name that bytes spell, without loss.
QString fileNameFromBytes(const QByteArray &bytes);
// The bytes of a name as fileNameFromBytes made it: the kept bytes as they were, the rest in UTF-8.
QByteArray fileNameBytes(const QString &name);
// Whether the name holds bytes that are not valid UTF-8: then only its bytes can open it.
bool holdsRawBytes(const QString &name);
// The name for a person: each kept byte written as \xHH.
QString printableFileName(const QString &name);

} // namespace programmateur
