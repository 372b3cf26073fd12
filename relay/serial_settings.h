#pragma once

#include <QString>

namespace programmateur {

enum TBaudRate {
    br___110,
    br___300,
    br___600,
    br__1200,
    br__2400,
    br__4800,
    br__9600,
    br_14400,
    br_19200,
    br_38400,
    br_56000,
    br_57600,
    br115200,
    br128000,
    br230400,
    br256000,
    br460800,
    br921600
};
enum TDataBits { db8bits, db7bits, db6bits, db5bits };
enum TParity { pNone, pOdd, pEven, pMark, pSpace };
enum TStopBits { sbOne, sbOneAndHalf, sbTwo };
enum TFlowControl { fcNone, fcXonXoff, fcHardware };

// The port name and line settings of a serial port, with the values it starts with.
struct TSerialSettings {
    QString Device = QStringLiteral("COM4");
    TBaudRate BaudRate = br__9600;
    TDataBits DataBits = db8bits;
    TParity Parity = pNone;
    TStopBits StopBits = sbOne;
    TFlowControl FlowControl = fcNone;

    bool operator==(const TSerialSettings &) const = default;
};

} // namespace programmateur
