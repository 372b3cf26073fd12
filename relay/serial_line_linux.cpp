#include "relay/serial_line.h"
#include "system/file_name.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSerialPortInfo>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace programmateur {

QString comPortPath(int n) {
    return QStringLiteral("/dev/ttyS") + QString::number(n - 1);
}

QString DeviceClaim::qtPortName(const QString &path) const {
    // Qt opens a name as UTF-8 text; a name that is not reaches the same device as the claim's descriptor.
    if (holdsRawBytes(path) && fd_.valid())
        return QStringLiteral("/proc/self/fd/%1").arg(fd_.get());
    // Qt reads a bare name as one under /dev; the name is meant as given, so a relative one stays relative.
    return path.startsWith(u'/') ? path : "./" + path;
}

namespace {

// Opening the pseudo-terminal multiplexer (/dev/ptmx, /dev/pts/ptmx, or a link to either) creates a new
// pseudo-terminal whose other end nobody holds: frames sent there reach no board. Only such a master
// side has a number.
bool isPseudoTerminalMaster(int fd) {
    unsigned number = 0;
    return ::ioctl(fd, TIOCGPTN, &number) == 0;
}

} // namespace

void DeviceClaim::take(const QString &path) {
    release();
    // Non-blocking, so that a line without carrier does not hold the open; opening an open device
    // changes nothing on it.
    UniqueFd fd(::open(fileNameBytes(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        throw Error("Could not open the device", errnoText(errno));
    if (isPseudoTerminalMaster(fd.get()))
        throw Error("Could not open the device", NewPseudoTerminal);
    // The lock belongs to the device, not to the name it was opened by, and holds against root too, which
    // the kernel's exclusive flag does not stop.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw Error("Could not open the device",
                    errno == EWOULDBLOCK ? InUseByAnotherProgram : errnoText(errno));
    fd_ = std::move(fd);
}

std::string descriptorShortage() {
    UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!first.valid() && (errno == EMFILE || errno == ENFILE))
        return errnoText(errno);
    UniqueFd second(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!second.valid() && (errno == EMFILE || errno == ENFILE))
        return errnoText(errno);
    return {};
}

void DeviceClaim::release() {
    fd_.reset();
}

void setModemLines(DeviceHandle device, bool raised) {
    // Straight to the driver: Qt refuses RTS control under hardware flow control.
    int lines = TIOCM_RTS | TIOCM_DTR;
    (void)::ioctl(device, raised ? TIOCMBIS : TIOCMBIC, &lines);
}

void setRawLine(DeviceHandle device, bool parityCheck) {
    termios tio{};
    if (::tcgetattr(device, &tio) != 0)
        return;
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXANY);
    if (parityCheck)
        tio.c_iflag |= INPCK;
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VSTART] = 0x11;
    tio.c_cc[VSTOP] = 0x13;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    (void)::tcsetattr(device, TCSANOW, &tio);
}

qint64 writeWithin(DeviceHandle device, const char *data, qint64 size, int limitMs) {
    // The device is non-blocking: a full or held line refuses bytes at once, and poll waits for room.
    const QDeadlineTimer deadline(limitMs);
    qint64 written = 0;
    while (written < size) {
        const ssize_t count = ::write(device, data + written, static_cast<size_t>(size - written));
        if (count > 0) {
            written += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        pollfd line{device, POLLOUT, 0};
        if (::poll(&line, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return -1;
    }
    return written;
}

qint64 queuedOutputBytes(DeviceHandle device) {
    int queued = 0;
    if (::ioctl(device, TIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return queued;
}

bool deviceGone(DeviceHandle device) {
    pollfd line{device, POLLOUT, 0};
    if (::poll(&line, 1, 0) < 0)
        return false;
    return (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

QStringList serialPortNames(const QString &linkDirectory) {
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
