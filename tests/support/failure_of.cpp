/*
 * Turns what an operation throws or writes to standard error into values that a test can compare.
 * The capture points the standard error descriptor at a temporary file for its lifetime. The
 * switch, each read and the restoring first wait for the log and flush stdio, so that text still
 * on its way lands on the right side.
 */
#include "tests/support/failure_of.h"

#include "system/log.h"

#include <QFile>

#include <cstdio>
#include <exception>

#include <unistd.h>

namespace programmateur {

namespace {

// The log writes on a thread of its own: what was logged before a look at standard error is awaited.
void awaitTheLog() {
    (void)flushLog(std::chrono::seconds(10));
}

} // namespace

QString failureOf(const std::function<void()> &operation) {
    try {
        operation();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return NoFailure;
}

StandardErrorCapture::StandardErrorCapture() {
    if (!file_.open())
        return;
    awaitTheLog();
    std::fflush(stderr);
    // Keeps the earlier standard error open for the destructor to put back.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_.handle(), STDERR_FILENO);
}

StandardErrorCapture::~StandardErrorCapture() {
    if (saved_ < 0)
        return;
    awaitTheLog();
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

QByteArray StandardErrorCapture::written() const {
    if (saved_ < 0)
        return "(no temporary file)";
    awaitTheLog();
    std::fflush(stderr);
    // Opened anew by name, with a read position of its own: file_ shares its position with
    // standard error.
    QFile written(file_.fileName());
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray("(not readable)");
}

QStringList StandardErrorCapture::lines() const {
    QStringList lines = QString::fromUtf8(written()).split(u'\n');
    // Drops the piece after the last line break: "a\nb" gives only "a".
    lines.removeLast();
    return lines;
}

QByteArray standardErrorOf(const std::function<void()> &operation) {
    const StandardErrorCapture capture;
    operation();
    return capture.written();
}

} // namespace programmateur
