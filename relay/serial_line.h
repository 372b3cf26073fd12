#pragma once

#include "system/error.h"

#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <utility>

#ifdef _WIN32
struct HKEY__;
#else
#include "system/unique_fd.h"
#endif

namespace programmateur {

// The reasons a port cannot be opened that the system has no text for.
inline constexpr const char *InUseByAnotherProgram = "in use by another program";
inline constexpr const char *NewPseudoTerminal = "it makes a new pseudo-terminal, where no board listens";

// What the serial port and its setup dialog need of the system beyond Qt, implemented once for each
// platform. The operations on an open device ignore its refusals: a pseudo-terminal, for one, has no modem
// lines.

// The serial ports present, for the setup dialog's port list. On Linux, the system locations of the ports
// Qt finds, then the entries of linkDirectory by name: the links there stay with a board across replugs.
// Windows has no such directory: its list is the data of every value under the local machine's registry
// key HARDWARE\DEVICEMAP\SERIALCOMM, in the order the registry gives them.
QStringList serialPortNames(const QString &linkDirectory = QStringLiteral("/dev/serial/by-id"));

#ifdef _WIN32
// The string data of every value under the registry key subKey of root, opened read-only, in the order the
// registry gives them; empty when the key is missing. Values of other types are passed over.
QStringList registryPortNames(HKEY__ *root, const wchar_t *subKey);
#endif

// The system's handle of an open serial device: a file descriptor on Linux, a HANDLE on Windows.
using DeviceHandle = decltype(std::declval<const QSerialPort &>().handle());

// The system's path of the serial port that the name COMn stands for, n > 0.
QString comPortPath(int n);

// This program's exclusive hold on a device, whatever name opened it: taken before Qt opens the device and
// kept until after Qt has closed it, so that Qt never touches a device that another process holds.
class DeviceClaim {
public:
    // Throws Error, with the reason, when the device cannot be opened, another process holds it, or
    // opening it made a new pseudo-terminal (/dev/ptmx) that no board is on; the device is then left
    // exactly as it was.
    void take(const QString &path);
    void release();
    // The port name to give Qt so that it opens exactly the device taken under path: a name whose bytes
    // are not UTF-8 (see system/file_name.h) is reached through the claim's own descriptor.
    QString qtPortName(const QString &path) const;

private:
#ifndef _WIN32
    // The descriptor that carries the lock; Windows needs none.
    UniqueFd fd_;
#endif
};

// Why Qt could not open a device that the claim holds, where the system can tell: on Linux, when fewer
// than the two descriptors Qt needs (its lock file's and the device's) can be opened, the system's text
// for that (EMFILE "Too many open files", or ENFILE). Empty otherwise, and always on Windows.
std::string descriptorShortage();

// Raises or drops RTS and DTR.
void setModemLines(DeviceHandle device, bool raised);

// What Qt's line settings leave out: raw transfer of all 256 byte values, input parity checking only when
// the line has parity, XON 0x11 and XOFF 0x13.
void setRawLine(DeviceHandle device, bool parityCheck);

// Writes data to the device, as much as it takes within limitMs, and returns the number of bytes it took,
// or -1 when the device failed. The bytes a held line does not take stay with the caller, so that they can
// be dropped without touching the device. On Linux a limit of 0 takes only what the device takes at once.
qint64 writeWithin(DeviceHandle device, const char *data, qint64 size, int limitMs);

// The bytes written to the device that it has not sent yet, as far as the system tells: a serial driver
// counts what it holds, a pseudo-terminal always says 0. 0 also when the device does not answer.
qint64 queuedOutputBytes(DeviceHandle device);

// True when the device has hung up or gone away (adapter unplugged, other end of a pseudo-terminal closed).
bool deviceGone(DeviceHandle device);

} // namespace programmateur
