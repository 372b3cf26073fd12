#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace programmateur {

// What FailureOf gives for an operation that returns normally.
inline const QString NoFailure = QStringLiteral("no failure");

// The message of the exception that operation throws, or NoFailure.
QString FailureOf(const std::function<void()> &operation);

// What operation writes to standard error, read back from a real file standing in for it.
QByteArray StandardErrorOf(const std::function<void()> &operation);

} // namespace programmateur
