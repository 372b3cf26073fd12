#include "relay/serial_port.h"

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
bool IsLossError(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
           error == QSerialPort::WriteError;
}

} // namespace

TSerialPort::TSerialPort(QObject *parent) : QObject(parent), port_(this) {
    connect(&port_, &QSerialPort::errorOccurred, this, &TSerialPort::OnPortError);
    // Incoming bytes have no use; reading them keeps Qt's buffer from growing.
    connect(&port_, &QSerialPort::readyRead, this, [this] { port_.skip(port_.bytesAvailable()); });
    pendingCheck_.setInterval(PendingCheckIntervalMs);
    pendingCheck_.callOnTimeout(this, &TSerialPort::CheckPending);
}

TSerialPort::~TSerialPort() {
    Close();
}

bool TSerialPort::Active() const {
    if (ElsewhereThan(thread()))
        return CallOnThreadOf(*this, [this] { return Active(); });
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
    if (ElsewhereThan(thread()))
        return CallOnThreadOf(*this, [this] { Open(); });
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
    // A start bit, the data bits, the parity bit and the stop bits, one and a half counted as two.
    const int bits =
        1 + DataBitsChoices.LineValue(DataBits) + (Parity != pNone ? 1 : 0) + (StopBits == sbOne ? 1 : 2);
    characterMs_ = 1000.0 * bits / BaudRateChoices.LineValue(BaudRate);
}

qint64 TSerialPort::PendingBytes() const {
    qint64 unsent = 0;
    for (const QByteArray &frame : unsent_)
        unsent += frame.size();
    return unsent + QueuedOutputBytes(port_.handle());
}

qint64 TSerialPort::OnTheWireMs(qint64 bytes) const {
    return static_cast<qint64>(std::ceil(static_cast<double>(bytes) * characterMs_));
}

int TSerialPort::WaitLimitMs(qint64 bytes) const {
    return static_cast<int>(std::min<qint64>(MaxWriteWaitMs, OnTheWireMs(bytes) + WriteMarginMs));
}

bool TSerialPort::HandOver(const QDeadlineTimer &deadline) {
    while (!unsent_.isEmpty()) {
        QByteArray &frame = unsent_.first();
        const qint64 taken = WriteWithin(port_.handle(), frame.constData(), frame.size(),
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

void TSerialPort::WaitForDriver(const QDeadlineTimer &deadline) const {
    // No system call waits for the driver's queue with a time limit: it is looked at every millisecond.
    while (QueuedOutputBytes(port_.handle()) > 0 && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TSerialPort::DropOlderFrames(bool keepNewest) {
    const qint64 kept = keepNewest ? newest_.size() : 0;
    if (QueuedOutputBytes(port_.handle()) > 0) {
        // The driver's queue can only be purged as a whole: the newest frame is then queued again.
        if (PendingBytes() <= kept)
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

int TSerialPort::WriteData(std::string_view data) {
    if (ElsewhereThan(thread()))
        return CallOnThreadOf(*this, [&] { return WriteData(data); });
    const int length = static_cast<int>(data.size());
    if (!port_.isOpen() || data.empty())
        return length;
    // During a stall the queued frame is out of date: the board is to get the newest frame only.
    if (stalled_)
        DropOlderFrames(false);
    newest_ = QByteArray(data.data(), length);
    unsent_.append(newest_);
    const qint64 before = PendingBytes();
    const QDeadlineTimer deadline(WaitLimitMs(before));
    if (!HandOver(deadline)) {
        LoseDevice();
        return length;
    }
    WaitForDriver(deadline);
    AfterOutput(before);
    return length;
}

void TSerialPort::AfterOutput(qint64 before) {
    const qint64 pending = PendingBytes();
    if (pending > 0 && DeviceGone(port_.handle())) {
        LoseDevice();
        return;
    }
    lastPending_ = pending;
    if (pending == 0) {
        pendingCheck_.stop();
        if (stalled_) {
            stalled_ = false;
            emit WriteResumed("Device " + path_ + " takes the frames again");
        }
        return;
    }
    if (!pendingCheck_.isActive())
        pendingCheck_.start();
    if (pending < before)
        return; // bytes are leaving: a slow line, not a stall
    DropOlderFrames(true);
    if (!stalled_) {
        stalled_ = true;
        emit WriteStalled("Could not write to device " + path_ +
                          ": the board does not take the frames; the relay will be set when it reads again");
    }
}

void TSerialPort::CheckPending() {
    if (!port_.isOpen()) {
        pendingCheck_.stop();
        return;
    }
    const qint64 before = lastPending_;
    // A check does not wait for the line: what the device does not take now is tried at the next one.
    if (!HandOver(QDeadlineTimer(0))) {
        LoseDevice();
        return;
    }
    AfterOutput(before);
}

void TSerialPort::Close() {
    if (ElsewhereThan(thread()))
        return CallOnThreadOf(*this, [this] { Close(); });
    if (!port_.isOpen())
        return;
    ++generation_;
    pendingCheck_.stop();
    const TDeviceHandle device = port_.handle();
    const qint64 before = PendingBytes();
    const QDeadlineTimer deadline(WaitLimitMs(std::max<qint64>(before, newest_.size())));
    const bool alive = HandOver(deadline);
    WaitForDriver(deadline);
    const qint64 pending = alive ? PendingBytes() : before;
    // With the driver's queue empty the last bytes may still be in the transmitter: they get their time on
    // the wire before the modem lines drop.
    if (pending == 0 && handedOver_.isValid()) {
        const qint64 waitMs =
            std::min(OnTheWireMs(newest_.size()) - handedOver_.elapsed(), deadline.remainingTime());
        if (waitMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
    // Output that did not move is discarded; output still leaving is left to the device's own close. Once
    // drained there is nothing to purge, and on a pseudo-terminal a purge would also discard what the other
    // end has not read yet.
    const bool held = !alive || (pending > 0 && pending >= before);
    port_.clear(held ? QSerialPort::AllDirections : QSerialPort::Input);
    SetModemLines(device, false);
    port_.close();
    port_.clearError();
    claim_.Release();
    unsent_.clear();
    firstStarted_ = false;
    newest_.clear();
    handedOver_.invalidate();
    stalled_ = false;
    lastPending_ = 0;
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
    // The dialog runs on the caller's thread, the window's; the port's own part on the port's thread.
    TSerialSettings chosen = CallOnThreadOf(*this, [this] { return static_cast<TSerialSettings>(*this); });
    if (!dialog(chosen))
        return;
    CallOnThreadOf(*this, [&] {
        Close();
        static_cast<TSerialSettings &>(*this) = chosen;
    });
}

} // namespace programmateur
