#include "relay/serial_port.h"

#include "system/file_name.h"
#include "system/thread_call.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace programmateur {

namespace {

// Qt reports a device that went away as one of these, over and over until the port is closed.
bool isLossError(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
           error == QSerialPort::WriteError;
}

// The program's words for Qt's failure to open a device.
std::string reasonOf(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return "no such device";
    case QSerialPort::PermissionError:
        return InUseByAnotherProgram;
    case QSerialPort::UnsupportedOperationError:
        return "not a serial device";
    default:
        return "the device refused to open";
    }
}

// Why Qt could not open a device that the claim could: the system's reasons come from the claim. On
// Windows, where the claim takes nothing, the system's text for the failure follows in brackets.
std::string reasonOf(const QSerialPort &port) {
    std::string reason = reasonOf(port.error());
#ifdef _WIN32
    // Qt's text for a failure of the system's is the system's message.
    QString system = port.errorString().trimmed();
    while (system.endsWith(u'.'))
        system.chop(1);
    if (!system.isEmpty())
        reason += " (" + system.toStdString() + ")";
#endif
    return reason;
}

} // namespace

PortOpenError::PortOpenError(const QString &path, std::string reason)
    : Error(("Could not open device " + printableFileName(path)).toStdString(), std::move(reason)) {}

SerialPort::SerialPort(QObject *parent) : QObject(parent), port_(this) {
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialPort::onPortError);
    // Incoming bytes have no use; reading them keeps Qt's buffer from growing.
    connect(&port_, &QSerialPort::readyRead, this, [this] { port_.skip(port_.bytesAvailable()); });
    pendingCheck_.setInterval(PendingCheckIntervalMs);
    pendingCheck_.callOnTimeout(this, &SerialPort::checkPending);
}

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::active() const {
    if (elsewhereThan(thread()))
        return callOnThreadOf(*this, [this] { return active(); });
    return port_.isOpen();
}

QString SerialPort::devicePath(const QString &device) {
    if (!device.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return device;
    const QStringView number = QStringView(device).mid(3);
    const bool digitsOnly = !number.isEmpty() && std::all_of(number.begin(), number.end(),
                                                             [](QChar c) { return c >= u'0' && c <= u'9'; });
    bool isInt = false;
    const int n = digitsOnly ? number.toInt(&isInt) : 0;
    return isInt && n > 0 ? comPortPath(n) : device;
}

void SerialPort::open() {
    if (elsewhereThan(thread()))
        return callOnThreadOf(*this, [this] { open(); });
    if (port_.isOpen())
        return;
    path_ = devicePath(device);
    if (path_.isEmpty())
        throw PortOpenError(path_, "no port was named");
    // Nothing may touch the device before it is ours: another instance may hold it under another name.
    try {
        claim_.take(path_);
    } catch (const Error &refusal) {
        throw PortOpenError(path_, refusal.reason());
    }
    port_.setPortName(claim_.qtPortName(path_));
    if (!port_.open(QIODevice::ReadWrite)) {
        // Qt reports a lock file it could not open as a refused permission, whatever the reason.
        std::string reason = descriptorShortage();
        if (reason.empty())
            reason = reasonOf(port_);
        port_.clearError();
        claim_.release();
        throw PortOpenError(path_, reason);
    }
    ++generation_;
    // The kernel's own input queue is 4096 bytes; Qt's buffer gets the same bound.
    port_.setReadBufferSize(4096);
    setModemLines(port_.handle(), true);
    // Whatever an earlier user of the device left queued is discarded in both directions.
    port_.clear(QSerialPort::AllDirections);
    configureLine();
    port_.clearError();
}

void SerialPort::configureLine() {
    // A setting the device refuses leaves the previous one in force; the port stays open regardless.
    port_.setBaudRate(BaudRateChoices.lineValue(baudRate));
    port_.setDataBits(DataBitsChoices.lineValue(dataBits));
    port_.setParity(ParityChoices.lineValue(parity));
    port_.setStopBits(StopBitsChoices.lineValue(stopBits));
    port_.setFlowControl(FlowControlChoices.lineValue(flowControl));
    setRawLine(port_.handle(), parity != Parity::NoParity);
    // A start bit, the data bits, the parity bit and the stop bits, one and a half counted as two.
    const int bits = 1 + DataBitsChoices.lineValue(dataBits) + (parity != Parity::NoParity ? 1 : 0) +
                     (stopBits == StopBits::OneStop ? 1 : 2);
    characterMs_ = 1000.0 * bits / BaudRateChoices.lineValue(baudRate);
}

qint64 SerialPort::pendingBytes() const {
    qint64 unsent = 0;
    for (const QByteArray &frame : unsent_)
        unsent += frame.size();
    return unsent + queuedOutputBytes(port_.handle());
}

qint64 SerialPort::onTheWireMs(qint64 bytes) const {
    return static_cast<qint64>(std::ceil(static_cast<double>(bytes) * characterMs_));
}

int SerialPort::closeWaitLimitMs(qint64 bytes) const {
    return static_cast<int>(std::min<qint64>(MaxCloseWaitMs, onTheWireMs(bytes) + WriteMarginMs));
}

int SerialPort::waitLimitMs(qint64 bytes) const {
    return static_cast<int>(std::min<qint64>(MaxWriteWaitMs, onTheWireMs(bytes) + WriteMarginMs));
}

bool SerialPort::handOver(const QDeadlineTimer &deadline) {
    while (!unsent_.isEmpty()) {
        QByteArray &frame = unsent_.first();
        const qint64 taken = writeWithin(port_.handle(), frame.constData(), frame.size(),
                                         static_cast<int>(deadline.remainingTime()));
        if (taken < 0)
            return false;
        if (taken > 0)
            handedOver_.start();
        if (taken < frame.size()) {
            frame.remove(0, taken);
            firstStarted_ = firstStarted_ || taken > 0;
            return true;
        }
        unsent_.removeFirst();
        firstStarted_ = false;
    }
    return true;
}

void SerialPort::waitForDriver(const QDeadlineTimer &deadline) const {
    // No system call waits for the driver's queue with a time limit: it is looked at every millisecond.
    while (queuedOutputBytes(port_.handle()) > 0 && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SerialPort::dropOlderFrames(bool keepNewest) {
    const qint64 kept = keepNewest ? newest_.size() : 0;
    if (queuedOutputBytes(port_.handle()) > 0) {
        // The driver's queue can only be purged as a whole: the newest frame is then queued again.
        if (pendingBytes() <= kept)
            return;
        port_.clear(QSerialPort::Output);
        unsent_.clear();
        firstStarted_ = false;
        if (keepNewest)
            unsent_.append(newest_);
        return;
    }
    // Only frames the device has not taken are pending: they are dropped without touching the device, whose
    // purge would also discard what a pseudo-terminal's other end has not read yet.
    QList<QByteArray> keptFrames;
    if (firstStarted_ && !unsent_.isEmpty())
        keptFrames.append(unsent_.first());
    if (keepNewest && unsent_.size() > keptFrames.size())
        keptFrames.append(unsent_.last());
    unsent_ = keptFrames;
}

int SerialPort::writeFrame(std::string_view data) {
    if (elsewhereThan(thread()))
        return callOnThreadOf(*this, [&] { return writeFrame(data); });
    const int length = static_cast<int>(data.size());
    if (!port_.isOpen() || data.empty())
        return length;
    // During a stall the queued frame is out of date: the board is to get the newest frame only.
    if (stalled_)
        dropOlderFrames(false);
    newest_ = QByteArray(data.data(), length);
    unsent_.append(newest_);
    const qint64 before = pendingBytes();
    const QDeadlineTimer deadline(waitLimitMs(before));
    if (!handOver(deadline)) {
        loseDevice();
        return length;
    }
    waitForDriver(deadline);
    afterOutput(before);
    return length;
}

void SerialPort::afterOutput(qint64 before) {
    const qint64 pending = pendingBytes();
    if (pending > 0 && deviceGone(port_.handle())) {
        loseDevice();
        return;
    }
    lastPending_ = pending;
    if (pending == 0) {
        pendingCheck_.stop();
        if (stalled_) {
            stalled_ = false;
            emit writeResumed("Device " + printableFileName(path_) + " takes the frames again");
        }
        return;
    }
    if (!pendingCheck_.isActive())
        pendingCheck_.start();
    if (pending < before)
        return; // bytes are leaving: a slow line, not a stall
    dropOlderFrames(true);
    if (!stalled_) {
        stalled_ = true;
        emit writeStalled("Could not write to device " + printableFileName(path_) +
                          ": the board does not take the frames; the relay will be set when it reads again");
    }
}

void SerialPort::checkPending() {
    if (!port_.isOpen()) {
        pendingCheck_.stop();
        return;
    }
    const qint64 before = lastPending_;
    // A check does not wait for the line: what the device does not take now is tried at the next one.
    if (!handOver(QDeadlineTimer(0))) {
        loseDevice();
        return;
    }
    afterOutput(before);
}

bool SerialPort::close() {
    if (elsewhereThan(thread()))
        return callOnThreadOf(*this, [this] { return close(); });
    if (!port_.isOpen())
        return true;
    ++generation_;
    pendingCheck_.stop();
    const DeviceHandle handle = port_.handle();
    const qint64 before = pendingBytes();
    const QDeadlineTimer deadline(closeWaitLimitMs(std::max<qint64>(before, newest_.size())));
    const bool alive = handOver(deadline);
    waitForDriver(deadline);
    const qint64 pending = alive ? pendingBytes() : before;
    // With the driver's queue empty the last bytes may still be in the transmitter: they get their time on
    // the wire before the modem lines drop.
    if (pending == 0 && handedOver_.isValid()) {
        const qint64 waitMs =
            std::min(onTheWireMs(newest_.size()) - handedOver_.elapsed(), deadline.remainingTime());
        if (waitMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
    // What has not left by now is discarded, so that the device's own close has nothing to wait for: a
    // board that holds the line would hold it up for as long as the driver waits to drain. Only the
    // driver's queue is purged: on a pseudo-terminal a purge would also discard what the other end has
    // not read yet.
    const bool driverHolds = alive && queuedOutputBytes(handle) > 0;
    port_.clear(driverHolds || !alive ? QSerialPort::AllDirections : QSerialPort::Input);
    setModemLines(handle, false);
    port_.close();
    port_.clearError();
    claim_.release();
    unsent_.clear();
    firstStarted_ = false;
    newest_.clear();
    handedOver_.invalidate();
    stalled_ = false;
    lastPending_ = 0;
    return pending == 0;
}

void SerialPort::onPortError(QSerialPort::SerialPortError error) {
    if (!isLossError(error) || !port_.isOpen())
        return;
    // Closing from inside Qt's own error report is not safe; the port is closed once control is back in
    // the event loop, unless it was closed or reopened meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, generation = generation_] {
            if (generation == generation_)
                loseDevice();
        },
        Qt::QueuedConnection);
}

void SerialPort::loseDevice() {
    if (!port_.isOpen())
        return;
    close();
    emit deviceLost("Could not write to device " + printableFileName(path_));
}

void SerialPort::showSetupDialog(const SetupDialogFunction &dialog) {
    // The dialog runs on the caller's thread, the window's; the port's own part on the port's thread.
    SerialSettings chosen = callOnThreadOf(*this, [this] { return static_cast<SerialSettings>(*this); });
    if (!dialog(chosen))
        return;
    callOnThreadOf(*this, [&] {
        close();
        static_cast<SerialSettings &>(*this) = chosen;
    });
}

} // namespace programmateur
