#include "tests/support/failure_of.h"

#include <QFile>

#include <cstdio>
#include <exception>

#include <unistd.h>

namespace programmateur {

QString FailureOf(const std::function<void()> &operation) {
    try {
        operation();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return NoFailure;
}

TStandardErrorCapture::TStandardErrorCapture() {
    if (!file_.open())
        return;
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_.handle(), STDERR_FILENO);
}

TStandardErrorCapture::~TStandardErrorCapture() {
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

QByteArray TStandardErrorCapture::Written() const {
    if (saved_ < 0)
        return "(no temporary file)";
    std::fflush(stderr);
    QFile written(file_.fileName());
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray("(not readable)");
}

QStringList TStandardErrorCapture::Lines() const {
    QStringList lines = QString::fromUtf8(Written()).split(u'\n');
    lines.removeLast();
    return lines;
}

QByteArray StandardErrorOf(const std::function<void()> &operation) {
    const TStandardErrorCapture capture;
    operation();
    return capture.Written();
}

} // namespace programmateur
