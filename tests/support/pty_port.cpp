/*
 * Opens a serial port on a fresh pseudo-terminal, and renders serial settings as text for failed
 * comparisons.
 */
#include "tests/support/pty_port.h"

#include <QByteArray>

namespace programmateur {

PtyPort::PtyPort(const SerialSettings &settings) {
    // Copies only the settings part; it overwrites the device too, so the path must be set after
    // it.
    static_cast<SerialSettings &>(port) = settings;
    port.device = line.path();
    port.open();
}

char *toString(const SerialSettings &settings) {
    const QString text = QStringList{'"' + settings.device + '"',
                                     BaudRateChoices.label(settings.baudRate),
                                     DataBitsChoices.label(settings.dataBits),
                                     StopBitsChoices.label(settings.stopBits),
                                     ParityChoices.label(settings.parity),
                                     FlowControlChoices.label(settings.flowControl)}
                             .join(u' ');
    // QtTest frees the returned text with delete[], hence qstrdup.
    return qstrdup(text.toUtf8().constData());
}

} // namespace programmateur
