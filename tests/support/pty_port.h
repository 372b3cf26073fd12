#pragma once

#include "relay/serial_port.h"
#include "relay/serial_settings.h"
#include "tests/support/pty_line.h"

namespace programmateur {

// A pseudo-terminal as the relay board and a serial port opened on it with the given line settings; the
// port's Device is the pseudo-terminal's path whatever settings.Device says.
struct PtyPort {
    explicit PtyPort(const SerialSettings &settings = {});

    PtyLine line;
    SerialPort port;
};

// How QCOMPARE shows settings: the device in quotes, then the other settings as the setup dialog labels
// them, for example "COM4" 9600 8 1 None None.
char *toString(const SerialSettings &settings);

} // namespace programmateur
