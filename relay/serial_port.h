#pragma once

#include "relay/relay_link.h"

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <string_view>

class QWidget;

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

// The serial line to the relay board. The settings are plain members: they take effect at the next Open.
//
// Open claims the device exclusively, by device rather than by name, so that no other program and no
// other name for the same device can hold it at the same time. A write that finds the device gone
// (adapter unplugged) closes the port and emits DeviceLost once; the same happens when Qt reports the
// loss between writes. Incoming bytes are read by Qt's notifier and dropped: nothing is ever received.
class TSerialPort : public QObject, public TRelayLink {
    Q_OBJECT

public:
    explicit TSerialPort(QObject *parent = nullptr);
    ~TSerialPort() override;

    QString Device = QStringLiteral("COM4");
    TBaudRate BaudRate = br__9600;
    TDataBits DataBits = db8bits;
    TParity Parity = pNone;
    TStopBits StopBits = sbOne;
    TFlowControl FlowControl = fcNone;
    // How long a write, and the drain in Close, may wait for the line.
    int TimeoutMs = 30000;

    bool Active() const;
    // Does nothing when open. Throws std::runtime_error("Could not open device " + path) when the
    // device cannot be opened or is held elsewhere; the port then stays closed.
    void Open();
    // Sends the bytes in one write when open, waiting at most TimeoutMs and discarding what is still
    // pending then. Returns data.size() in every case and never throws.
    int WriteData(std::string_view data) override;
    // Drains (at most TimeoutMs), purges, drops RTS and DTR and closes. Does nothing when closed.
    void Close();
    // Shows the modal setup dialog, built afresh; its "OK" closes the port and changes the settings.
    void ShowSetupDialog(QWidget *parent = nullptr);

    // The path that Open uses for a port name: COMn (any case, n > 0, leading zeros allowed) is the
    // system's path of port n; any other name is returned unchanged.
    static QString DevicePath(const QString &device);

signals:
    // The open device went away; the port is closed. The message is "Could not write to device " + path.
    void DeviceLost(const QString &message);

private:
    void ConfigureLine();
    void OnPortError(QSerialPort::SerialPortError error);
    void LoseDevice();

    QSerialPort port_;
    QString path_;
    // Changes at every Open and Close, so that a loss noticed for an earlier opening is not acted on.
    unsigned generation_ = 0;
};

// The serial ports present, for the setup dialog's port list.
QStringList GetSerialPortNames();

} // namespace programmateur
