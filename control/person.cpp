/*
 * Finishes a message as a sentence, judging by its last character alone.
 */
#include "control/person.h"

namespace programmateur {

QString FailureSentence(const QString &message) {
    if (message.isEmpty() || message.endsWith(u'.'))
        return message;
    return message + u'.';
}

} // namespace programmateur
