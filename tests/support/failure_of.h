#pragma once

#include <QString>

#include <functional>

namespace programmateur {

// What FailureOf gives for an operation that returns normally.
inline const QString NoFailure = QStringLiteral("no failure");

// The message of the exception that operation throws, or NoFailure.
QString FailureOf(const std::function<void()> &operation);

} // namespace programmateur
