#pragma once

#include "relay/serial_settings.h"

#include <QString>

namespace programmateur {

enum class TErrorBoxChoice { Ok, Abort };

// A failure's message as a sentence: followed by a full stop unless it is empty or already ends with one.
QString FailureSentence(const QString &message);

// The two things that wait for a person: the serial setup dialog and the error box. The window shows
// them; tests answer them.
class TPerson {
public:
    virtual ~TPerson() = default;

    // The modal setup dialog over settings: true for "OK", which leaves the chosen settings in settings.
    virtual bool SetupDialog(TSerialSettings &settings) = 0;
    // The modal error box for a failure's message.
    virtual TErrorBoxChoice ErrorBox(const QString &message) = 0;
};

} // namespace programmateur
