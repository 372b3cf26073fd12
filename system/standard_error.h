#pragma once

#include <QAnyStringView>
#include <QString>
#include <QStringView>

namespace programmateur {

// Writes line and a line break to standard error in UTF-8 (on Windows, to the log file instead once one is
// open: system/standard_streams_win.h). It allocates nothing, so that it also
// serves when memory ran out, and a write that fails is ignored: there is nowhere else to report it.
// Text given as char is taken as UTF-8. Control characters in the line (a port name may hold any) are
// written as escapeControlCharacters writes them, so that none reaches a terminal as a command.
void writeStandardErrorLine(QAnyStringView line) noexcept;
// The same after prefix, ASCII bytes written as they stand.
void writeStandardErrorLine(const char *prefix, QAnyStringView line) noexcept;

// The text with each control character (U+0000 to U+001F, U+007F to U+009F) as an escape: \n, \r and
// \t, \xHH for the others up to U+007F, \u00HH above. A backslash stands as it is.
QString escapeControlCharacters(QStringView text);

} // namespace programmateur
