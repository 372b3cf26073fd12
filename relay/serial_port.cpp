#include "relay/serial_port.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSerialPortInfo>

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include "relay/serial_line.h"
#endif

namespace programmateur {

namespace {

// Qt reports a device that went away as one of these, over and over until the port is closed.
bool IsLossError(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
           error == QSerialPort::WriteError;
}

#ifndef _WIN32
// The decimal text one below a positive decimal text without leading zeros.
QString DecimalMinusOne(QString number) {
    int i = number.size() - 1;
    while (number[i] == u'0')
        number[i--] = u'9';
    number[i] = QChar(number[i].unicode() - 1);
    if (number.size() > 1 && number[0] == u'0')
        number.remove(0, 1);
    return number;
}
#endif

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
    if (device.size() <= 3 || !device.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return device;
    QString number = device.mid(3);
    for (QChar c : number)
        if (c < u'0' || c > u'9')
            return device;
    while (number.size() > 1 && number[0] == u'0')
        number.remove(0, 1);
    if (number == QLatin1String("0"))
        return device;
#ifdef _WIN32
    return QStringLiteral("\\\\.\\COM") + number;
#else
    return QStringLiteral("/dev/ttyS") + DecimalMinusOne(number);
#endif
}

void TSerialPort::Open() {
    if (port_.isOpen())
        return;
    path_ = DevicePath(Device);
    const auto failure = std::runtime_error(("Could not open device " + path_).toStdString());
    if (path_.isEmpty())
        throw failure;
#ifdef _WIN32
    port_.setPortName(path_);
#else
    // Qt reads a bare name as one under /dev; the name is meant as given, so a relative one stays relative.
    port_.setPortName(path_.startsWith(u'/') ? path_ : "./" + path_);
#endif
    if (!port_.open(QIODevice::ReadWrite)) {
        port_.clearError();
        throw failure;
    }
#ifndef _WIN32
    // Qt's lock file is per name and root passes the kernel's exclusive flag: lock the device itself.
    if (!LockDevice(port_.handle())) {
        port_.close();
        port_.clearError();
        throw failure;
    }
#endif
    ++generation_;
    // The kernel's own input queue is 4096 bytes; Qt's buffer gets the same bound.
    port_.setReadBufferSize(4096);
#ifdef _WIN32
    port_.setRequestToSend(true);
    port_.setDataTerminalReady(true);
#else
    SetModemLines(port_.handle(), true);
#endif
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
#ifndef _WIN32
    SetRawLine(port_.handle(), Parity != pNone);
#endif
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
#ifdef _WIN32
        const bool gone = IsLossError(port_.error());
#else
        const bool gone = IsLossError(port_.error()) || DeviceGone(port_.handle());
#endif
        if (gone) {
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
#ifdef _WIN32
    port_.flush();
    port_.clear(QSerialPort::AllDirections);
    port_.setRequestToSend(false);
    port_.setDataTerminalReady(false);
#else
    const int fd = port_.handle();
    const bool drained = DrainOutput(fd, TimeoutMs);
    // Output is purged only when the drain ran out of time: once drained there is nothing left to purge,
    // and on a pseudo-terminal a purge would also discard what the other end has not read yet.
    port_.clear(drained ? QSerialPort::Input : QSerialPort::AllDirections);
    SetModemLines(fd, false);
#endif
    port_.close();
    port_.clearError();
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

void TSerialPort::ShowSetupDialog() {
    if (!SetupDialog)
        return;
    TSerialSettings chosen = *this;
    if (!SetupDialog(chosen))
        return;
    Close();
    static_cast<TSerialSettings &>(*this) = chosen;
}

QStringList GetSerialPortNames() {
    QStringList names;
#ifdef _WIN32
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD valueNameSize = 256;
        wchar_t data[256];
        DWORD dataSize = sizeof(data);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, valueName, &valueNameSize, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS && type == REG_SZ)
            names << QString::fromWCharArray(data, int(dataSize / sizeof(wchar_t))).section(QChar(0), 0, 0);
    }
    RegCloseKey(key);
#else
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names << info.systemLocation();
    // These names stay with a board across replugs.
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QString &entry :
         byId.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        names << byId.filePath(entry);
#endif
    return names;
}

} // namespace programmateur
