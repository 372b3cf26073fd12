/*
 * Turns an exception into a Failure and writes it as one log line. Failure::of fills the fields,
 * sentence and detail phrase them, line joins the two, and LogReporter logs the result with the
 * failure's priority. LogReporter asks nobody: both of its questions are answered with false.
 */
#include "control/reporter.h"

#include "relay/serial_port.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"

#include <new>

namespace programmateur {

namespace {

// The first match wins, and a class derived from a listed one matches as well. A type that needs
// its own kind must therefore be tested before its base.
FailureKind kindOf(const std::exception &exception) {
    if (dynamic_cast<const PortOpenError *>(&exception))
        return FailureKind::PortOpen;
    if (dynamic_cast<const FileOpenError *>(&exception))
        return FailureKind::FileRead;
    if (dynamic_cast<const FileCreateError *>(&exception))
        return FailureKind::FileCreate;
    if (dynamic_cast<const FileWriteError *>(&exception))
        return FailureKind::FileWrite;
    if (dynamic_cast<const CellIndexError *>(&exception))
        return FailureKind::CellIndex;
    if (dynamic_cast<const std::bad_alloc *>(&exception))
        return FailureKind::Memory;
    return FailureKind::Other;
}

} // namespace

// Text that already ends in a full stop comes back unchanged, so a second pass adds nothing.
QString failureSentence(const QString &message) {
    if (message.isEmpty() || message.endsWith(u'.'))
        return message;
    return message + u'.';
}

Failure Failure::of(const std::exception &exception, FailureOrigin origin) {
    Failure failure;
    failure.kind = kindOf(exception);
    failure.origin = origin;
    failure.message = QString::fromUtf8(exception.what());
    // For any other exception, reason and path keep their initial values.
    if (const auto *error = dynamic_cast<const Error *>(&exception)) {
        failure.reason = QString::fromStdString(error->reason());
        failure.path = QString::fromStdString(error->path());
    }
    return failure;
}

QString Failure::sentence() const {
    return failureSentence(message);
}

// Path "a.txt" and reason "disk full" give "a.txt: disk full"; the reason alone gives "Disk full",
// capitalised because it then opens the sentence.
QString Failure::detail() const {
    if (reason.isEmpty())
        return path;
    if (path.isEmpty())
        return reason.left(1).toUpper() + reason.mid(1);
    return path + QStringLiteral(": ") + reason;
}

QString Failure::line() const {
    const QString more = detail();
    // Each part gets its own full stop: "Save failed. a.txt: disk full."
    return more.isEmpty() ? sentence() : sentence() + u' ' + failureSentence(more);
}

void LogReporter::report(const Failure &failure) {
    writeLogLine(failure.priority, failure.line());
}

bool LogReporter::askSerialSettings(SerialSettings &) {
    return false;
}

bool LogReporter::askToReplaceUnloadedFile(const QString &) {
    return false;
}

} // namespace programmateur
