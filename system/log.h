#pragma once

#include <QAnyStringView>

#include <chrono>

namespace programmateur {

// The priority of a log line, as journald files it: the levels of syslog(3).
enum class LogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// The program's log, for every layer: one line on standard error for each call, formatted as
// formatStandardErrorLine formats it (UTF-8, control characters escaped). When standard error is the
// journal's stream, each line begins with "<N>", its priority (sd-daemon(3)), so that the journal files it
// under that priority; on a terminal, a file or a pipe lines are plain. Any thread.
//
// It never waits for the stream: the line is queued, and the log's own writer thread writes the queue in
// order, whole lines at a time, and is the only one that waits for the stream. A line that does not fit
// in the queue (64 KiB, once the stream has stopped taking lines) is dropped; when the stream takes lines
// again, a warning line says how many were dropped. It allocates nothing, except the writer thread at the
// first line; where that thread cannot be had, lines are written at once, waiting for the stream. At the
// program's normal end (the return from main, exit) the queue is given up to a second to go out, unless
// the stream has kept the writer waiting that long already.
void writeLogLine(LogPriority priority, QAnyStringView line) noexcept;

// Waits until the lines logged so far have reached standard error or the timeout has passed; true when
// they have.
bool flushLog(std::chrono::milliseconds timeout) noexcept;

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
