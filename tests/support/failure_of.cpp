#include "tests/support/failure_of.h"

#include <QTemporaryFile>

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

QByteArray StandardErrorOf(const std::function<void()> &operation) {
    QTemporaryFile file;
    if (!file.open())
        return "(no temporary file)";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    operation();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    file.seek(0);
    return file.readAll();
}

} // namespace programmateur
