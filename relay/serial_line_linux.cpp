#include "relay/serial_line.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace programmateur {

QString ComPortPath(int n) {
    return QStringLiteral("/dev/ttyS") + QString::number(n - 1);
}

QString QtPortName(const QString &path) {
    // Qt reads a bare name as one under /dev; the name is meant as given, so a relative one stays relative.
    return path.startsWith(u'/') ? path : "./" + path;
}

bool TDeviceClaim::Take(const QString &path) {
    Release();
    // Non-blocking, so that a line without carrier does not hold the open; opening an open device
    // changes nothing on it.
    TUniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // The lock belongs to the device, not to the name it was opened by, and holds against root too, which
    // the kernel's exclusive flag does not stop.
    if (!fd.Valid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    fd_ = std::move(fd);
    return true;
}

void TDeviceClaim::Release() {
    fd_.Reset();
}

void SetModemLines(TDeviceHandle device, bool raised) {
    // Straight to the driver: Qt refuses RTS control under hardware flow control.
    int lines = TIOCM_RTS | TIOCM_DTR;
    (void)::ioctl(device, raised ? TIOCMBIS : TIOCMBIC, &lines);
}

void SetRawLine(TDeviceHandle device, bool parityCheck) {
    termios tio{};
    if (::tcgetattr(device, &tio) != 0)
        return;
    tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY);
    if (parityCheck)
        tio.c_iflag |= INPCK;
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VSTART] = 0x11;
    tio.c_cc[VSTOP] = 0x13;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    (void)::tcsetattr(device, TCSANOW, &tio);
}

bool DrainOutput(TDeviceHandle device, int limitMs) {
    // tcdrain alone can wait forever (output held by flow control), so the queue is watched until it
    // empties or the limit passes; tcdrain then only waits for the last bytes in the transmitter.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int queued = 0;
        if (::ioctl(device, TIOCOUTQ, &queued) != 0)
            return true;
        if (queued <= 0)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)::tcdrain(device);
    return true;
}

bool DeviceGone(TDeviceHandle device) {
    pollfd line{device, POLLOUT, 0};
    if (::poll(&line, 1, 0) < 0)
        return false;
    return (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

QStringList GetSerialPortNames(const QString &linkDirectory) {
    QStringList names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names << info.systemLocation();
    const QDir links(linkDirectory);
    for (const QString &entry :
         links.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        names << links.filePath(entry);
    return names;
}

} // namespace programmateur
