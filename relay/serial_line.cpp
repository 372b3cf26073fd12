#include "relay/serial_line.h"

#include <chrono>
#include <thread>

#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace programmateur {

bool LockDevice(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void SetModemLines(int fd, bool raised) {
    // Straight to the driver: Qt refuses RTS control under hardware flow control.
    int lines = TIOCM_RTS | TIOCM_DTR;
    (void)::ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &lines);
}

void SetRawLine(int fd, bool parityCheck) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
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
    (void)::tcsetattr(fd, TCSANOW, &tio);
}

bool DrainOutput(int fd, int limitMs) {
    // tcdrain alone can wait forever (output held by flow control), so the queue is watched until it
    // empties or the limit passes; tcdrain then only waits for the last bytes in the transmitter.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0)
            return true;
        if (queued <= 0)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)::tcdrain(fd);
    return true;
}

bool DeviceGone(int fd) {
    pollfd device{fd, POLLOUT, 0};
    if (::poll(&device, 1, 0) < 0)
        return false;
    return (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace programmateur
