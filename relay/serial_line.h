#pragma once

#include <QSerialPort>
#include <QString>

#include <utility>

namespace programmateur {

// What TSerialPort needs of the system beyond Qt, implemented once for each platform. The operations on an
// open device ignore its refusals: a pseudo-terminal, for one, has no modem lines.

// The system's handle of an open serial device: a file descriptor on Linux, a HANDLE on Windows.
using TDeviceHandle = decltype(std::declval<const QSerialPort &>().handle());

// The system's path of the serial port that the name COMn stands for, n > 0.
QString ComPortPath(int n);

// The port name to give Qt so that it opens exactly path.
QString QtPortName(const QString &path);

// Takes an advisory exclusive lock on the open device without waiting. Locks belong to the device, not to
// the name it was opened by, and hold against root too. False when another open file holds the lock.
bool LockDevice(TDeviceHandle device);

// Raises or drops RTS and DTR.
void SetModemLines(TDeviceHandle device, bool raised);

// What Qt's line settings leave out: raw transfer of all 256 byte values, input parity checking only when
// the line has parity, XON 0x11 and XOFF 0x13.
void SetRawLine(TDeviceHandle device, bool parityCheck);

// Waits until the output queue is empty and the last byte has left, at most limitMs. False when output
// was still queued at the limit; the caller then discards it.
bool DrainOutput(TDeviceHandle device, int limitMs);

// True when the device has hung up or gone away (adapter unplugged, other end of a pseudo-terminal closed).
bool DeviceGone(TDeviceHandle device);

} // namespace programmateur
