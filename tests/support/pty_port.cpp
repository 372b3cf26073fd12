#include "tests/support/pty_port.h"

#include <QByteArray>

namespace programmateur {

TPtyPort::TPtyPort(const TSerialSettings &settings) {
    static_cast<TSerialSettings &>(Port) = settings;
    Port.Device = Line.Path();
    Port.Open();
}

char *toString(const TSerialSettings &settings) {
    const QString text = QStringList{'"' + settings.Device + '"',
                                     BaudRateChoices.Label(settings.BaudRate),
                                     DataBitsChoices.Label(settings.DataBits),
                                     StopBitsChoices.Label(settings.StopBits),
                                     ParityChoices.Label(settings.Parity),
                                     FlowControlChoices.Label(settings.FlowControl)}
                             .join(u' ');
    return qstrdup(text.toUtf8().constData());
}

} // namespace programmateur
