#pragma once

#include "relay/serial_settings.h"
#include "system/log.h"

#include <QString>

#include <exception>

namespace programmateur {

// What failed.
enum class FailureKind {
    // The serial port could not be opened.
    PortOpen,
    // The schedule file could not be read, created or written.
    FileRead,
    FileCreate,
    FileWrite,
    // A cell outside the table: a table of one column has no end times to switch by.
    CellIndex,
    // The board went away, or stopped taking the frames.
    BoardLost,
    BoardStalled,
    // The manual override could not be kept in the state file.
    ModeWrite,
    // Memory ran out.
    Memory,
    Other,
};

// Where a failure came from: a person's action (a button, the window's start-up, a mode chosen), or the
// program's own running (a tick, the board, an unattended start-up), which nobody may be there to answer.
enum class FailureOrigin { Action, Running };

// A failure that the program goes on after: the message as the program words it ("Could not open device
// /dev/ttyS3"), the reason in words where one is known ("No such file or directory"), and the full path
// of the file it concerns where the message names it otherwise.
struct Failure {
    FailureKind kind = FailureKind::Other;
    FailureOrigin origin = FailureOrigin::Action;
    LogPriority priority = LogPriority::Error;
    QString message;
    QString reason;
    QString path;

    // The failure that an escaped exception stands for.
    static Failure of(const std::exception &exception, FailureOrigin origin);
    // The message followed by a full stop unless it is empty or already ends with one.
    QString sentence() const;
    // What the failure concerns and why, for a line of its own: "PATH: REASON", or the reason alone;
    // empty when neither is known.
    QString detail() const;
    // The sentence, then the detail as a sentence of its own where there is one: a line for the log.
    QString line() const;
};

// A failure's message as a sentence: followed by a full stop unless it is empty or already ends with one.
QString failureSentence(const QString &message);

// How the model reaches a person or the journal: the window shows failures in boxes and asks in dialogs;
// the service, a window started with --port and the remote control write lines. The model calls it on its
// own thread (the window's), and a call may run a nested event loop (a modal box) before it returns.
class Reporter {
public:
    virtual ~Reporter() = default;

    // Shows a failure that the program goes on after.
    virtual void report(const Failure &failure) = 0;
    // Asks for the serial port and its line settings, starting from settings: true with the settings
    // chosen, false to keep them as they were.
    virtual bool askSerialSettings(SerialSettings &settings) = 0;
    // Asks whether the schedule file at path, which was not loaded, may be replaced by the table shown:
    // its rows would be lost. True to replace it.
    virtual bool askToReplaceUnloadedFile(const QString &path) = 0;
};

// The reporter of a program without a person: every failure is a line of the log at its priority, and
// no question is asked.
class LogReporter final : public Reporter {
public:
    void report(const Failure &failure) override;
    bool askSerialSettings(SerialSettings &settings) override;
    // Never replaces a file nobody was asked about.
    bool askToReplaceUnloadedFile(const QString &path) override;
};

} // namespace programmateur
