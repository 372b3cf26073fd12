#include "relay/serial_port.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <stdexcept>

namespace programmateur {

namespace {

// Qt reports a device that went away as one of these, over and over until the port is closed.
bool IsLossError(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
           error == QSerialPort::WriteError;
}

} // namespace

TSerialPort::TSerialPort(QObject *parent) : QObject(parent) {
    connect(&port_, &QSerialPort::errorOccurred, this, &TSerialPort::OnPortError);
    // Incoming bytes have no use; reading them keeps Qt's buffer from growing.
    connect(&port_, &QSerialPort::readyRead, this, [this] { port_.skip(port_.bytesAvailable()); });
}

TSerialPort::~TSerialPort() {
    Close();
}

bool TSerialPort::Active() const {
    return port_.isOpen();
}

QString TSerialPort::DevicePath(const QString &device) {
    if (!device.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return device;
    const QStringView number = QStringView(device).mid(3);
    const bool digitsOnly = !number.isEmpty() && std::all_of(number.begin(), number.end(),
                                                             [](QChar c) { return c >= u'0' && c <= u'9'; });
    bool isInt = false;
    const int n = digitsOnly ? number.toInt(&isInt) : 0;
    return isInt && n > 0 ? ComPortPath(n) : device;
}

void TSerialPort::Open() {
    if (port_.isOpen())
        return;
    path_ = DevicePath(Device);
    const auto failure = std::runtime_error(("Could not open device " + path_).toStdString());
    // Nothing may touch the device before it is ours: another instance may hold it under another name.
    if (path_.isEmpty() || !claim_.Take(path_))
        throw failure;
    port_.setPortName(QtPortName(path_));
    if (!port_.open(QIODevice::ReadWrite)) {
        port_.clearError();
        claim_.Release();
        throw failure;
    }
    ++generation_;
    // The kernel's own input queue is 4096 bytes; Qt's buffer gets the same bound.
    port_.setReadBufferSize(4096);
    SetModemLines(port_.handle(), true);
    // Whatever an earlier user of the device left queued is discarded in both directions.
    port_.clear(QSerialPort::AllDirections);
    ConfigureLine();
    port_.clearError();
}

void TSerialPort::ConfigureLine() {
    // A setting the device refuses leaves the previous one in force; the port stays open regardless.
    port_.setBaudRate(BaudRateChoices.LineValue(BaudRate));
    port_.setDataBits(DataBitsChoices.LineValue(DataBits));
    port_.setParity(ParityChoices.LineValue(Parity));
    port_.setStopBits(StopBitsChoices.LineValue(StopBits));
    port_.setFlowControl(FlowControlChoices.LineValue(FlowControl));
    SetRawLine(port_.handle(), Parity != pNone);
}

int TSerialPort::WriteData(std::string_view data) {
    const int length = static_cast<int>(data.size());
    if (!port_.isOpen() || data.empty())
        return length;
    port_.write(data.data(), length);
    // Qt may hand the bytes to the device in pieces; the write is complete when none is left with Qt.
    const QDeadlineTimer deadline(TimeoutMs);
    bool written = true;
    while (written && port_.bytesToWrite() > 0)
        written = port_.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    if (!written) {
        if (IsLossError(port_.error()) || DeviceGone(port_.handle())) {
            LoseDevice();
            return length;
        }
        port_.clear(QSerialPort::Output);
    }
    // The line's error flags are not sticky on Linux; what remains to clear is Qt's error state.
    port_.clearError();
    return length;
}

void TSerialPort::Close() {
    if (!port_.isOpen())
        return;
    ++generation_;
    const TDeviceHandle device = port_.handle();
    const bool drained = DrainOutput(device, TimeoutMs);
    // Output is purged only when the drain ran out of time: once drained there is nothing left to purge,
    // and on a pseudo-terminal a purge would also discard what the other end has not read yet.
    port_.clear(drained ? QSerialPort::Input : QSerialPort::AllDirections);
    SetModemLines(device, false);
    port_.close();
    port_.clearError();
    claim_.Release();
}

void TSerialPort::OnPortError(QSerialPort::SerialPortError error) {
    if (!IsLossError(error) || !port_.isOpen())
        return;
    // Closing from inside Qt's own error report is not safe; the port is closed once control is back in
    // the event loop, unless it was closed or reopened meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, generation = generation_] {
            if (generation == generation_)
                LoseDevice();
        },
        Qt::QueuedConnection);
}

void TSerialPort::LoseDevice() {
    if (!port_.isOpen())
        return;
    Close();
    emit DeviceLost("Could not write to device " + path_);
}

void TSerialPort::ShowSetupDialog(const TSetupDialog &dialog) {
    TSerialSettings chosen = *this;
    if (!dialog(chosen))
        return;
    Close();
    static_cast<TSerialSettings &>(*this) = chosen;
}

} // namespace programmateur
