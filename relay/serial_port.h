#pragma once

#include "relay/relay_link.h"
#include "relay/serial_line.h"
#include "relay/serial_settings.h"

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <functional>
#include <string_view>

namespace programmateur {

// The modal setup dialog, passed by whoever shows it: it edits the settings it is given and returns true
// for "OK", false for "Cancel" or a dialog closed otherwise. A function called with the settings rather
// than a signal, since the start-up needs the person's answer before it goes on.
using TSetupDialog = std::function<bool(TSerialSettings &settings)>;

// The serial line to the relay board. The settings are plain members, inherited from TSerialSettings:
// they take effect at the next Open.
//
// Open claims the device exclusively, by device rather than by name, so that no other program and no
// other name for the same device can hold it at the same time; a failed Open leaves a device that another
// process holds exactly as it was. A write that finds the device gone (adapter unplugged) closes the port
// and emits DeviceLost once; the same happens when Qt reports the loss between writes. Incoming bytes are
// read by Qt's notifier and dropped: nothing is ever received.
class TSerialPort : public QObject, public TRelayLink, public TSerialSettings {
    Q_OBJECT

public:
    explicit TSerialPort(QObject *parent = nullptr);
    ~TSerialPort() override;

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
    // Shows the setup dialog over the port's settings; its "OK" closes the port and then takes the settings
    // chosen.
    void ShowSetupDialog(const TSetupDialog &dialog);

    // The path that Open uses for a port name: COMn (any case, n a whole number from 1 to the largest int,
    // leading zeros allowed) is the system's path of port n; any other name is returned unchanged.
    static QString DevicePath(const QString &device);

signals:
    // The open device went away; the port is closed. The message is "Could not write to device " + path.
    void DeviceLost(const QString &message);

private:
    void ConfigureLine();
    void OnPortError(QSerialPort::SerialPortError error);
    void LoseDevice();

    TDeviceClaim claim_;
    QSerialPort port_;
    QString path_;
    // Changes at every Open and Close, so that a loss noticed for an earlier opening is not acted on.
    unsigned generation_ = 0;
};

} // namespace programmateur
