#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <functional>

namespace programmateur {

// What FailureOf gives for an operation that returns normally.
inline const QString NoFailure = QStringLiteral("no failure");

// The message of the exception that operation throws, or NoFailure.
QString FailureOf(const std::function<void()> &operation);

// Standard error sent to a real file for one scope, so that what is written there can be read back.
class TStandardErrorCapture {
public:
    TStandardErrorCapture();
    ~TStandardErrorCapture();
    TStandardErrorCapture(const TStandardErrorCapture &) = delete;
    TStandardErrorCapture &operator=(const TStandardErrorCapture &) = delete;

    // Everything written so far.
    QByteArray Written() const;
    // The lines written so far, without their line breaks; a line not yet ended is left out.
    QStringList Lines() const;

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

// What operation writes to standard error, read back from a real file standing in for it.
QByteArray StandardErrorOf(const std::function<void()> &operation);

} // namespace programmateur
