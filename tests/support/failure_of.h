#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <functional>

namespace programmateur {

// What failureOf gives for an operation that returns normally.
inline const QString NoFailure = QStringLiteral("no failure");

// The message of the exception that operation throws, or NoFailure.
QString failureOf(const std::function<void()> &operation);

// Standard error sent to a real file for one scope, so that what is written there can be read back; the
// log's lines logged before a read are awaited.
class StandardErrorCapture {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    // Everything written so far.
    QByteArray written() const;
    // The lines written so far, without their line breaks; a line not yet ended is left out.
    QStringList lines() const;

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

// What operation writes to standard error, read back from a real file standing in for it.
QByteArray standardErrorOf(const std::function<void()> &operation);

} // namespace programmateur
