#pragma once

#include <QAnyStringView>

namespace programmateur {

// Writes line and a line break to standard error in UTF-8. It allocates nothing, so that it also
// serves when memory ran out, and a write that fails is ignored: there is nowhere else to report it.
// Text given as char is taken as UTF-8.
void WriteStandardErrorLine(QAnyStringView line) noexcept;

} // namespace programmateur
