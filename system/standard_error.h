#pragma once

#include <QAnyStringView>
#include <QString>
#include <QStringView>

#include <cstddef>

namespace programmateur {

// Where formatStandardErrorLine puts a line, a byte at a time.
class LineOut {
public:
    virtual void put(char byte) noexcept = 0;

protected:
    ~LineOut() = default;
};

// Puts prefix (ASCII bytes, as they stand), line in UTF-8 with its control characters escaped as
// escapeControlCharacters escapes them, and a line break. Text given as char is taken as UTF-8. It
// allocates nothing.
void formatStandardErrorLine(LineOut &out, const char *prefix, QAnyStringView line) noexcept;

// Writes bytes to standard error as they stand, waiting until the stream takes them (on Windows, to the log
// file instead once one is open: system/standard_streams_win.h); a write that fails is ignored, as there is
// nowhere else to report it.
void writeStandardError(const char *bytes, std::size_t size) noexcept;

// Writes line and a line break to standard error in UTF-8, as formatStandardErrorLine formats it, and
// waits until the stream takes it: in one write where it fits in 512 bytes. It allocates nothing, so that
// it also serves when memory ran out, and a write that fails is ignored. Control characters in the line (a
// port name may hold any) are escaped, so that none reaches a terminal as a command. The program's lines
// go through the log (system/log.h), which never waits.
void writeStandardErrorLine(QAnyStringView line) noexcept;
// The same after prefix, ASCII bytes written as they stand.
void writeStandardErrorLine(const char *prefix, QAnyStringView line) noexcept;

// The text with each control character (U+0000 to U+001F, U+007F to U+009F) as an escape: \n, \r and
// \t, \xHH for the others up to U+007F, \u00HH above. A backslash stands as it is.
QString escapeControlCharacters(QStringView text);

} // namespace programmateur
