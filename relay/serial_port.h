#pragma once

#include "relay/relay_link.h"
#include "relay/serial_line.h"
#include "relay/serial_settings.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <string_view>

namespace programmateur {

// The port could not be opened. The message is "Could not open device " followed by the path tried; the
// reason says why ("No such file or directory", "Permission denied", "in use by another program").
class PortOpenError : public Error {
public:
    PortOpenError(const QString &path, std::string reason);
};

// The modal setup dialog, passed by whoever shows it: it edits the settings it is given and returns true
// for "OK", false for "Cancel" or a dialog closed otherwise. A function called with the settings rather
// than a signal, since the start-up needs the person's answer before it goes on.
using SetupDialogFunction = std::function<bool(SerialSettings &settings)>;

// The serial line to the relay board: opens the device that the inherited settings name (they take
// effect at the next open()), writes frames to it, and closes it. Nothing is ever received: incoming bytes
// are dropped. open() claims the device, so that no other program, under any name for it, holds it at the
// same time.
//
// Threads: the port may live on a thread of its own; every operation may be called from any thread and runs
// on the port's thread while the caller waits. The settings are written only while no operation runs.
//
// Failures: open() throws PortOpenError. A write never fails and never waits longer than its bytes need on
// the wire plus WriteMarginMs, at most MaxWriteWaitMs. A device that goes away closes the port and emits
// deviceLost. A board that stops taking the frames (the line is stalled: pending output, bytes the device or
// its driver has not sent, did not move within a write's limit) emits writeStalled; while stalled only the
// newest frame is kept, and once it has gone out writeResumed is emitted.
class SerialPort : public QObject, public RelayLink, public SerialSettings {
    Q_OBJECT

public:
    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override;

    // The longest a write, or the drain in close(), waits for the line.
    static constexpr int MaxWriteWaitMs = 100;
    // The longest close waits for what was written to leave: a slow line's frame still gets its time.
    static constexpr int MaxCloseWaitMs = 800;
    // What a write may wait beyond the time its bytes need on the wire: the driver's and the system's delays.
    static constexpr int WriteMarginMs = 50;
    // How often output still pending after a write is looked at, to find a stall or its end.
    static constexpr int PendingCheckIntervalMs = 250;

    bool active() const;
    // Does nothing when open. Throws PortOpenError when the device cannot be opened, is held elsewhere or
    // is the pseudo-terminal multiplexer; the port then stays closed.
    void open();
    // Sends the bytes in one write when open and waits until they have left or its limit passes. During a
    // stall the frame still queued is discarded first. Returns data.size() in every case and never throws.
    int writeFrame(std::string_view data) override;
    // Waits until what was written has left, as long as its bytes need on the wire plus WriteMarginMs and
    // at most MaxCloseWaitMs, drops RTS and DTR and closes; received bytes and the output that has not
    // left by then are discarded. Returns whether every byte written left (true also when closed
    // already), false when some were discarded: a board that holds the line, or a device gone.
    bool close();
    // Shows the setup dialog over the port's settings; its "OK" closes the port and then takes the settings
    // chosen.
    void showSetupDialog(const SetupDialogFunction &dialog);

    // The path that open() uses for a port name: COMn (any case, n a whole number from 1 to the largest int,
    // leading zeros allowed) is the system's path of port n; any other name is returned unchanged.
    static QString devicePath(const QString &device);

signals:
    // The open device went away; the port is closed. The message is "Could not write to device " + path.
    void deviceLost(const QString &message);
    // The line is stalled; the port stays open. The message is "Could not write to device " + path +
    // ": the board does not take the frames; the relay will be set when it reads again".
    void writeStalled(const QString &message);
    // The frames leave again after a stall. The message is "Device " + path + " takes the frames again".
    void writeResumed(const QString &message);

private:
    void configureLine();
    void onPortError(QSerialPort::SerialPortError error);
    void loseDevice();
    // The bytes not sent yet: the frames the device has not taken, and what its driver still holds.
    qint64 pendingBytes() const;
    // The time bytes take on the line as opened.
    qint64 onTheWireMs(qint64 bytes) const;
    // How long bytes may take to leave: their time on the wire plus the margin, at most MaxWriteWaitMs.
    int waitLimitMs(qint64 bytes) const;
    // The same for close, at most MaxCloseWaitMs.
    int closeWaitLimitMs(qint64 bytes) const;
    // Hands the unsent frames to the device, one write each, until the deadline. False when the device
    // failed.
    bool handOver(const QDeadlineTimer &deadline);
    // Waits until the driver has sent what it holds or the deadline passes.
    void waitForDriver(const QDeadlineTimer &deadline) const;
    // Keeps of the pending output only the newest frame and the rest of a frame that has started to
    // leave, which the board needs to read a whole frame. With keepNewest false, the newest frame goes too.
    void dropOlderFrames(bool keepNewest);
    // Looks at the output left after a write or a check: pending bytes now, against before.
    void afterOutput(qint64 before);
    void checkPending();

    DeviceClaim claim_;
    // A child, so that it moves with the port to another thread.
    QSerialPort port_;
    QString path_;
    // The time one character takes on the line as opened, start and stop bits included.
    double characterMs_ = 0;
    // The frames that the device has not taken yet, oldest first; the first may be the rest of a frame
    // whose start it took.
    QList<QByteArray> unsent_;
    bool firstStarted_ = false;
    // The newest frame written in this opening.
    QByteArray newest_;
    // When the device last took bytes.
    QElapsedTimer handedOver_;
    bool stalled_ = false;
    // Looks at output still pending after a write, until none is left.
    QTimer pendingCheck_{this};
    qint64 lastPending_ = 0;
    // Changes at every open() and close(), so that a loss noticed for an earlier opening is not acted on.
    unsigned generation_ = 0;
};

} // namespace programmateur
