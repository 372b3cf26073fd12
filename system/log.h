#pragma once

#include <QAnyStringView>

namespace programmateur {

// The priority of a log line, as journald files it: the levels of syslog(3).
enum class LogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// The program's log, for every layer: one line on standard error for each call, as
// writeStandardErrorLine writes it (UTF-8, control characters escaped, nothing allocated). When standard
// error is the journal's stream, each line begins with "<N>", its priority (sd-daemon(3)), so that the
// journal files it under that priority; on a terminal, a file or a pipe lines are plain. Any thread.
void writeLogLine(LogPriority priority, QAnyStringView line) noexcept;

// How lines are written: with priority prefixes for the journal, or plain.
enum class LogFormat { Plain, Journal };

// Whether standard error is the journal's stream: JOURNAL_STREAM, which systemd sets for a service whose
// output it files, names the device and inode ("DEVICE:INODE") of that stream, and standard error is still
// it (not redirected since).
bool standardErrorIsTheJournal() noexcept;

// The format the log uses; until set, Journal where standard error is the journal and Plain elsewhere, as
// found at the first line.
void setLogFormat(LogFormat format) noexcept;
LogFormat logFormat() noexcept;

// Sends Qt's own messages (a warning of a class of Qt's, say) to the log, at the priority of their kind,
// rather than as plain lines on standard error.
void sendQtMessagesToTheLog();

} // namespace programmateur
