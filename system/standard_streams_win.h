#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace programmateur {

// Where the standard streams of a window program go on Windows. A window program gets no console of its
// own: its standard error is what the program that started it handed on (a file, a pipe), or else the
// console of that program when it has one, or else nothing at all (a shortcut, the Task Scheduler).

// Whether standard error reaches anything once connectStandardStreams has run.
enum class StandardErrorPlace {
    // What the starting program handed on.
    Inherited,
    // The console of the starting program, attached to.
    ParentConsole,
    // Nothing: the log goes to the log file, and texts for the user go to a box.
    None,
};

// Keeps standard output and error as handed on when they lead somewhere; otherwise attaches to the
// console of the starting program, when it has one, and points them at it. Call once, at the start.
StandardErrorPlace connectStandardStreams() noexcept;

// The program's log file, %LOCALAPPDATA%\Programmateur\programmateur.log; empty when the system names no
// such folder.
std::wstring defaultLogFilePath();

// Appends every log line from now on to the file at path, made with its folder where missing, rather
// than to standard error. The file is kept under maxBytes: a line that would pass it first drops the
// older half of the file, cut at a line break. False, and the log stays on standard error, when the file
// cannot be opened. Call at the start, before the log has a line.
bool openLogFile(const std::wstring &path, std::int64_t maxBytes = std::int64_t{1} << 20);

// Writes size bytes of a log line to the log file; false when no log file is open. Any thread; allocates
// nothing. A write that fails is ignored.
bool writeToLogFile(const char *bytes, std::size_t size) noexcept;

} // namespace programmateur
